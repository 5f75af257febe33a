// The two byte encodings Norvane reads and writes, and the conversions and
// tests around them.
//
// Page words stay in the page's own bytes everywhere; they are decoded only to
// be compared (see collator.h) and counted. Exclusion words are text and are
// held as UTF-8. None of these functions throws except DetectPageEncoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

enum class Encoding { kWindows1252, kUtf8 };

// Appends the UTF-16 form of `bytes` to `out`. Invalid UTF-8 becomes U+FFFD;
// the five bytes windows-1252 leaves undefined map to the C1 controls, as
// Windows itself does.
void AppendUtf16(std::string_view bytes, Encoding encoding, std::u16string& out);

// Number of characters: bytes for windows-1252, code points for UTF-8.
std::size_t CharacterCount(std::string_view bytes, Encoding encoding);

bool IsValidUtf8(std::string_view bytes);

// Whether `bytes` holds a byte of 0x80 or more.
bool HasNonAsciiByte(std::string_view bytes);

// The first `count` characters of UTF-8 `text` (all of it when it is
// shorter), never cutting a character apart.
std::string_view FirstCharacters(std::string_view text, std::size_t count);

std::string Windows1252ToUtf8(std::string_view bytes);

// Converts UTF-8 text to windows-1252. Returns false, leaving `out` partly
// filled, when a character has no windows-1252 byte (or the text is not valid
// UTF-8).
bool Utf8ToWindows1252(std::string_view text, std::string& out);

// One character of a page: its code point and its length in bytes. An
// invalid UTF-8 byte is U+FFFD, one byte long.
struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
};

// The character at bytes[pos], which must lie inside `bytes`.
DecodedCharacter CharacterAt(std::string_view bytes, std::size_t pos, Encoding encoding);

// Appends `code` in `encoding`. Returns false, appending nothing, when
// windows-1252 has no byte for it.
bool AppendCharacter(char32_t code, Encoding encoding, std::string& out);

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The encoding of an HTML page. UTF-8 when the page starts with the UTF-8
// byte order mark. Otherwise the page's first declaration in a <meta> tag, as
// browsers find it (the WHATWG prescan, over the whole page, with the WHATWG
// Encoding standard's labels): any UTF-8 label, or a UTF-16 label (a page
// declaring it in ASCII bytes cannot be UTF-16), means UTF-8, every other
// known label windows-1252. Without a declaration: UTF-8 when the page is
// valid UTF-8 with at least one multi-byte sequence, windows-1252 otherwise.
// Throws UnsupportedEncoding (naming `file_name`) for a page that starts with
// a UTF-16 or UTF-32 byte order mark, or with "<?x" in UTF-16.
Encoding DetectPageEncoding(std::string_view page, std::string_view file_name);

}  // namespace norvane
