/*
 * Turns page bytes, read as UTF-8 or windows-1252, into UTF-16 or UTF-8, and decides which of the
 * two a page is in. The UTF-8 reading goes through one decoder that takes a position and moves it
 * on, by a whole sequence or by a single byte after an error, so the loops around it end on
 * malformed input too. The windows-1252 side rests on one table, indexed directly to decode and
 * searched to encode. Detection tries byte order marks first, then a declared charset, then the
 * bytes themselves. No state is kept between calls.
 */
#include "engine/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "engine/error.h"
#include "engine/html_text.h"

namespace norvane {
namespace {

// windows-1252 bytes 0x80..0x9F; every other byte is its own code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Windows1252CodePoint(unsigned char byte) {
  return (byte >= 0x80 && byte <= 0x9F) ? kWindows1252High[byte - 0x80] : byte;
}

// Decodes one UTF-8 sequence at bytes[pos]; advances pos. Returns nullopt for
// an invalid sequence (pos then moves past its first byte only).
std::optional<char32_t> NextUtf8(std::string_view bytes, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  char32_t code;
  char32_t minimum;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The mask keeps
  // the lead's payload bits, and minimum is the smallest code that needs this length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  // A sequence cut off by the end of the input is invalid, and this check keeps the loop below
  // inside the view.
  if (pos + length > bytes.size()) {
    ++pos;
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects what the lead byte alone can't: E0 80 80 decodes to 0, below 0x800, so it is overlong;
  // F4 90 80 80 gives 0x110000, past the last code point; ED A0 80 gives the surrogate 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return code;
}

void AppendCodePoint(char32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    // Above the 16-bit range a surrogate pair is needed: 0x1F600 leaves 0xF600, whose upper bits
    // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// Writes at most three bytes, so code must be below 0x10000; windows-1252 code points reach no
// higher than 0x2122.
void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The charset a <meta> tag declares, either as charset="..." or inside the
// content of an http-equiv content-type ("text/html; charset=utf-8").
std::optional<std::string> DeclaredCharset(std::string_view tag) {
  for (std::size_t pos = 0; pos + 7 <= tag.size(); ++pos) {
    if (!StartsWithIgnoringAsciiCase(tag, pos, "charset")) continue;
    std::size_t i = SkipHtmlSpace(tag, pos + 7);
    // The word without an equals sign is no declaration, so the search goes on behind it.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (IsHtmlSpace(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::string name;
    while (i < tag.size() && !IsHtmlSpace(tag[i]) && tag[i] != '"' && tag[i] != '\'' &&
           tag[i] != ';' && tag[i] != '>' && tag[i] != '/') {
      // Lowercased because DetectPageEncoding compares the name exactly.
      name.push_back(AsciiLower(tag[i++]));
    }
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// The first charset declared by a <meta> tag anywhere in the page. The
// search goes on after the end of each tag it read, so a page of many
// unclosed "<meta" costs one pass, not one pass per tag.
std::optional<std::string> FirstDeclaredCharset(std::string_view page) {
  std::size_t pos = 0;
  while ((pos = page.find('<', pos)) != std::string_view::npos) {
    // The character after the name must end it, so "<metadata" doesn't count.
    if (StartsWithIgnoringAsciiCase(page, pos + 1, "meta") && pos + 5 < page.size() &&
        (IsHtmlSpace(page[pos + 5]) || page[pos + 5] == '/')) {
      // An unclosed tag reaches to the end of the page, where the next find then stops the loop.
      const std::size_t end = std::min(page.find('>', pos), page.size());
      if (auto charset = DeclaredCharset(page.substr(pos, end - pos))) return charset;
      pos = end;
    } else {
      ++pos;
    }
  }
  return std::nullopt;
}

bool HasMultiByteSequence(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

// Each byte the decoder rejects becomes one U+FFFD: E2 82 41 gives two of them, then "A".
void AppendUtf16(std::string_view bytes, Encoding encoding, std::u16string& out) {
  if (encoding == Encoding::kWindows1252) {
    for (char c : bytes) out.push_back(static_cast<char16_t>(Windows1252CodePoint(static_cast<unsigned char>(c))));
    return;
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++pos;
    } else {
      AppendCodePoint(NextUtf8(bytes, pos).value_or(0xFFFD), out);
    }
  }
}

// An invalid byte counts as one character, and so does a code point that AppendUtf16 writes as two
// units.
std::size_t CharacterCount(std::string_view bytes, Encoding encoding) {
  if (encoding == Encoding::kWindows1252) return bytes.size();
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    NextUtf8(bytes, pos);
    ++count;
  }
  return count;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
    } else if (!NextUtf8(bytes, pos)) {
      return false;
    }
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(Windows1252CodePoint(static_cast<unsigned char>(c)), text);
  return text;
}

// On failure, out keeps the characters converted before the one that has no windows-1252 byte or
// is malformed.
bool Utf8ToWindows1252(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> code = NextUtf8(text, pos);
    if (!code) return false;
    // These code points equal their byte. Those from 0x80 to 0x9F must be looked up: U+0081 is in
    // the table, U+0080 is not and fails.
    if (*code < 0x80 || (*code >= 0xA0 && *code <= 0xFF)) {
      out.push_back(static_cast<char>(*code));
      continue;
    }
    bool found = false;
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
      if (kWindows1252High[i] == *code) {
        out.push_back(static_cast<char>(0x80 + i));
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

Encoding DetectPageEncoding(std::string_view page, std::string_view file_name) {
  // Must precede the UTF-16 test, as FF FE 00 00 also starts with FF FE. The explicit length keeps
  // the zero bytes in the view.
  if (page.starts_with(std::string_view("\xFF\xFE\x00\x00", 4)) ||
      page.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) {
    throw UnsupportedEncoding(file_name, "UTF-32");
  }
  if (page.starts_with("\xFF\xFE") || page.starts_with("\xFE\xFF")) {
    throw UnsupportedEncoding(file_name, "UTF-16");
  }
  if (page.starts_with(kUtf8ByteOrderMark)) return Encoding::kUtf8;
  if (const std::optional<std::string> charset = FirstDeclaredCharset(page)) {
    return (*charset == "utf-8" || *charset == "utf8") ? Encoding::kUtf8 : Encoding::kWindows1252;
  }
  // A pure ASCII page is valid UTF-8 as well, but counts as windows-1252 here; UTF-8 needs at
  // least one byte from 0x80 up.
  return (HasMultiByteSequence(page) && IsValidUtf8(page)) ? Encoding::kUtf8 : Encoding::kWindows1252;
}

std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Cuts where the character after the last wanted one starts, so no sequence is split: for
    // count 2, 61 C3 A9 62 is cut before 62.
    if (starts_character && characters++ == count) return text.substr(0, i);
  }
  return text;
}

}  // namespace norvane
