#include "engine/text/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/text/html_text.h"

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

// The first position from `pos` on that holds a byte of 0x80 or more, or
// bytes.size(). A page without a declared encoding is searched whole for
// such a byte, so runs of ASCII are passed over 32 bytes at a time.
std::size_t AsciiRunEnd(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; pos + 32 <= bytes.size(); pos += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + pos, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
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
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// What a label of the WHATWG Encoding standard names, as far as Norvane
// tells encodings apart.
enum class Label { kUtf8, kUtf16, kOther, kUnknown };

// The standard's label table ("get an encoding"): every label, grouped by the
// encoding it names, in the standard's order. Norvane writes UTF-8 and
// windows-1252 only, so every encoding but UTF-8 and UTF-16 is one kOther.
struct LabelGroup {
  Label label;
  std::string_view labels;  // separated by one blank
};
constexpr LabelGroup kLabelGroups[] = {
    {Label::kUtf8, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {Label::kOther, "866 cp866 csibm866 ibm866"},
    {Label::kOther, "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {Label::kOther, "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {Label::kOther, "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {Label::kOther, "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {Label::kOther, "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
                    "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {Label::kOther, "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
                    "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {Label::kOther, "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
                    "iso_8859-8 iso_8859-8:1988 visual"},
    {Label::kOther, "csiso88598i iso-8859-8-i logical"},
    {Label::kOther, "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {Label::kOther, "iso-8859-13 iso8859-13 iso885913"},
    {Label::kOther, "iso-8859-14 iso8859-14 iso885914"},
    {Label::kOther, "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {Label::kOther, "iso-8859-16"},
    {Label::kOther, "cskoi8r koi koi8 koi8-r koi8_r"},
    {Label::kOther, "koi8-ru koi8-u"},
    {Label::kOther, "csmacintosh mac macintosh x-mac-roman"},
    {Label::kOther, "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {Label::kOther, "cp1250 windows-1250 x-cp1250"},
    {Label::kOther, "cp1251 windows-1251 x-cp1251"},
    {Label::kOther, "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
                    "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {Label::kOther, "cp1253 windows-1253 x-cp1253"},
    {Label::kOther, "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
                    "latin5 windows-1254 x-cp1254"},
    {Label::kOther, "cp1255 windows-1255 x-cp1255"},
    {Label::kOther, "cp1256 windows-1256 x-cp1256"},
    {Label::kOther, "cp1257 windows-1257 x-cp1257"},
    {Label::kOther, "cp1258 windows-1258 x-cp1258"},
    {Label::kOther, "x-mac-cyrillic x-mac-ukrainian"},
    {Label::kOther, "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {Label::kOther, "gb18030"},
    {Label::kOther, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {Label::kOther, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {Label::kOther, "csiso2022jp iso-2022-jp"},
    {Label::kOther, "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {Label::kOther, "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
                    "ksc_5601 windows-949"},
    {Label::kOther, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {Label::kUtf16, "unicodefffe utf-16be"},
    {Label::kUtf16, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {Label::kOther, "x-user-defined"},
};

// Longer than every label: such a text is no label, whatever its case.
constexpr std::size_t kLabelCapacity = 32;

// "Get an encoding": the label without surrounding ASCII white space, in any
// ASCII letter case. A page may declare a label in every tag, so the table
// is searched by halving, sorted once.
Label LabelOf(std::string_view text) {
  static const std::vector<std::pair<std::string_view, Label>> sorted = [] {
    std::vector<std::pair<std::string_view, Label>> labels;
    for (const LabelGroup& group : kLabelGroups) {
      for (std::size_t pos = 0; pos < group.labels.size();) {
        const std::size_t end = std::min(group.labels.find(' ', pos), group.labels.size());
        labels.emplace_back(group.labels.substr(pos, end - pos), group.label);
        pos = end + 1;
      }
    }
    std::sort(labels.begin(), labels.end());
    return labels;
  }();
  const std::size_t first = SkipHtmlSpace(text, 0);
  std::size_t last = text.size();
  while (last > first && IsHtmlSpace(text[last - 1])) --last;
  if (last - first > kLabelCapacity) return Label::kUnknown;
  std::array<char, kLabelCapacity> lower;
  std::transform(text.begin() + first, text.begin() + last, lower.begin(), AsciiLower);
  const std::string_view label(lower.data(), last - first);
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), label,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
  return (found != sorted.end() && found->first == label) ? found->second : Label::kUnknown;
}

// The charset named in a meta tag's content value ("text/html;
// charset=utf-8"), in lower case: the algorithm for extracting a
// character encoding from a meta element. Nullopt when it names none.
std::optional<Label> CharsetInContent(std::string_view content) {
  constexpr std::string_view kCharset = "charset";
  std::size_t pos = 0;
  while ((pos = content.find(kCharset, pos)) != std::string_view::npos) {
    pos = SkipHtmlSpace(content, pos + kCharset.size());
    if (pos >= content.size() || content[pos] != '=') continue;
    pos = SkipHtmlSpace(content, pos + 1);
    if (pos >= content.size()) return std::nullopt;
    const char quote = content[pos];
    if (quote == '"' || quote == '\'') {
      const std::size_t close = content.find(quote, pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return LabelOf(content.substr(pos + 1, close - pos - 1));
    }
    const std::size_t end = std::min(content.find_first_of("\t\n\f\r ;", pos), content.size());
    return LabelOf(content.substr(pos, end - pos));
  }
  return std::nullopt;
}

// The WHATWG HTML standard's "prescan a byte stream to determine its
// encoding", over the whole page: comments are skipped, other markup
// starting "<!", "<?" or "</" without a letter is passed over up to its ">",
// the attributes of every tag are read as the standard's tokeniser reads
// them (so a "<meta" inside a quoted value is none), and the first <meta>
// that declares a known encoding (by charset, or by content together with
// http-equiv="content-type") ends the scan; an unknown label is passed over.
// A page that ends inside the markup being read declares nothing. The
// position only moves forward, so the scan is linear in the page.
class Prescan {
 public:
  explicit Prescan(std::string_view page) : page_(page) {}

  std::optional<Label> Run() {
    // Bytes outside markup mean nothing here; memchr passes over them.
    for (; (pos_ = page_.find('<', pos_)) != std::string_view::npos; ++pos_) {
      if (At("<!--")) {
        // The "-->" may share its dashes with the "<!--".
        if (!SkipTo("-->", 2)) return std::nullopt;
        pos_ += 2;
      } else if (AtMetaStart()) {
        pos_ += 5;
        const Step step = ReadMeta();
        if (step == Step::kOutOfBytes) return std::nullopt;
        if (step == Step::kDeclared) return declared_;
      } else if (AtTagStart()) {
        while (pos_ < page_.size() && !IsHtmlSpace(page_[pos_]) && page_[pos_] != '>') ++pos_;
        Result result;
        while ((result = NextAttribute()) == Result::kAttribute) {
        }
        if (result == Result::kOutOfBytes) return std::nullopt;
      } else if (At("<!") || At("</") || At("<?")) {
        if (!SkipTo(">", 1)) return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  enum class Result { kAttribute, kNoAttribute, kOutOfBytes };
  enum class Step { kNotDeclared, kDeclared, kOutOfBytes };

  bool At(std::string_view text) const { return page_.substr(pos_).starts_with(text); }

  // "<meta" in any case, then white space or "/".
  bool AtMetaStart() const {
    return StartsWithIgnoringAsciiCase(page_, pos_, "<meta") && pos_ + 5 < page_.size() &&
           (IsHtmlSpace(page_[pos_ + 5]) || page_[pos_ + 5] == '/');
  }

  // At a "<": is it "<" or "</", then an ASCII letter?
  bool AtTagStart() const {
    std::size_t i = pos_ + 1;
    if (i < page_.size() && page_[i] == '/') ++i;
    return i < page_.size() && ((page_[i] >= 'A' && page_[i] <= 'Z') || (page_[i] >= 'a' && page_[i] <= 'z'));
  }

  // Moves to the first `text` found from `offset` bytes on.
  bool SkipTo(std::string_view text, std::size_t offset) {
    pos_ = page_.find(text, pos_ + offset);
    return pos_ != std::string_view::npos;
  }

  // The attributes of a <meta> tag, and whether they declare an encoding.
  Step ReadMeta() {
    bool seen_http_equiv = false;
    bool seen_content = false;
    bool seen_charset = false;
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    std::optional<Label> charset;
    Result result;
    while ((result = NextAttribute()) == Result::kAttribute) {
      // Only the first of several attributes of one name counts.
      if (EqualsIgnoringAsciiCase(name_, "http-equiv") && !std::exchange(seen_http_equiv, true)) {
        if (EqualsIgnoringAsciiCase(value_, "content-type")) got_pragma = true;
      } else if (EqualsIgnoringAsciiCase(name_, "content") && !std::exchange(seen_content, true)) {
        const std::optional<Label> named = CharsetInContent(AsciiLowerCopy(value_));
        if (named && *named != Label::kUnknown && !charset) {
          charset = named;
          need_pragma = true;
        }
      } else if (EqualsIgnoringAsciiCase(name_, "charset") && !std::exchange(seen_charset, true)) {
        charset = LabelOf(value_);
        need_pragma = false;
      }
    }
    if (result == Result::kOutOfBytes) return Step::kOutOfBytes;
    if (!need_pragma || (*need_pragma && !got_pragma) || *charset == Label::kUnknown) return Step::kNotDeclared;
    declared_ = *charset;
    return Step::kDeclared;
  }

  // The standard's "get an attribute": the next attribute's name and value
  // into name_ and value_, as they stand in the page. The standard reads them
  // in lower case; comparing them ignoring ASCII case is the same, and saves
  // a copy of every attribute of every tag.
  Result NextAttribute() {
    name_ = value_ = {};
    while (pos_ < page_.size() && (IsHtmlSpace(page_[pos_]) || page_[pos_] == '/')) ++pos_;
    if (pos_ >= page_.size()) return Result::kOutOfBytes;
    if (page_[pos_] == '>') return Result::kNoAttribute;
    const std::size_t name_start = pos_;
    for (;; ++pos_) {
      if (pos_ >= page_.size()) return Result::kOutOfBytes;
      const char c = page_[pos_];
      // A "=" right at the start belongs to the name.
      if ((c == '=' && pos_ > name_start) || IsHtmlSpace(c) || c == '/' || c == '>') break;
    }
    name_ = page_.substr(name_start, pos_ - name_start);
    pos_ = SkipHtmlSpace(page_, pos_);
    if (pos_ >= page_.size()) return Result::kOutOfBytes;
    if (page_[pos_] != '=') return Result::kAttribute;
    pos_ = SkipHtmlSpace(page_, pos_ + 1);
    if (pos_ >= page_.size()) return Result::kOutOfBytes;
    const char quote = page_[pos_];
    if (quote == '"' || quote == '\'') {
      const std::size_t close = page_.find(quote, pos_ + 1);
      if (close == std::string_view::npos) return Result::kOutOfBytes;
      value_ = page_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      return Result::kAttribute;
    }
    const std::size_t value_start = pos_;
    while (pos_ < page_.size() && !IsHtmlSpace(page_[pos_]) && page_[pos_] != '>') ++pos_;
    if (pos_ >= page_.size()) return Result::kOutOfBytes;
    value_ = page_.substr(value_start, pos_ - value_start);
    return Result::kAttribute;
  }

  std::string_view page_;
  std::size_t pos_ = 0;
  std::string_view name_;
  std::string_view value_;
  Label declared_ = Label::kUnknown;
};

// A page that starts like "<?x" in UTF-16, with no byte order mark.
bool StartsLikeUtf16Xml(std::string_view page) {
  return page.starts_with(std::string_view("<\0?\0x\0", 6)) || page.starts_with(std::string_view("\0<\0?\0x", 6));
}

}  // namespace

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

bool HasNonAsciiByte(std::string_view bytes) { return AsciiRunEnd(bytes, 0) < bytes.size(); }

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = AsciiRunEnd(bytes, 0); pos < bytes.size(); pos = AsciiRunEnd(bytes, pos)) {
    if (!NextUtf8(bytes, pos)) return false;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(Windows1252CodePoint(static_cast<unsigned char>(c)), text);
  return text;
}

DecodedCharacter CharacterAt(std::string_view bytes, std::size_t pos, Encoding encoding) {
  const auto byte = static_cast<unsigned char>(bytes[pos]);
  if (encoding == Encoding::kWindows1252) return {Windows1252CodePoint(byte), 1};
  const std::size_t start = pos;
  const std::optional<char32_t> code = NextUtf8(bytes, pos);
  return {code.value_or(0xFFFD), pos - start};
}

bool AppendCharacter(char32_t code, Encoding encoding, std::string& out) {
  if (encoding == Encoding::kUtf8) {
    AppendUtf8(code, out);
    return true;
  }
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    out.push_back(static_cast<char>(code));
    return true;
  }
  const auto* high = std::find(kWindows1252High.begin(), kWindows1252High.end(), static_cast<char16_t>(code));
  if (code > 0xFFFF || high == kWindows1252High.end()) return false;
  out.push_back(static_cast<char>(0x80 + (high - kWindows1252High.begin())));
  return true;
}

bool Utf8ToWindows1252(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> code = NextUtf8(text, pos);
    if (!code) return false;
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
  if (page.starts_with(std::string_view("\xFF\xFE\x00\x00", 4)) ||
      page.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) {
    throw UnsupportedEncoding(file_name, "UTF-32");
  }
  if (page.starts_with("\xFF\xFE") || page.starts_with("\xFE\xFF") || StartsLikeUtf16Xml(page)) {
    throw UnsupportedEncoding(file_name, "UTF-16");
  }
  if (page.starts_with(kUtf8ByteOrderMark)) return Encoding::kUtf8;
  if (const std::optional<Label> declared = Prescan(page).Run()) {
    // A declaration of UTF-16 in the page's own bytes cannot be true; the
    // standard reads it as UTF-8.
    return *declared == Label::kOther ? Encoding::kWindows1252 : Encoding::kUtf8;
  }
  return (HasNonAsciiByte(page) && IsValidUtf8(page)) ? Encoding::kUtf8 : Encoding::kWindows1252;
}

std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && characters++ == count) return text.substr(0, i);
  }
  return text;
}

}  // namespace norvane
