// ASCII helpers for reading HTML markup inside page bytes. Markup is ASCII,
// so they work the same on windows-1252 and UTF-8 pages. Nothing throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether `text` holds `lower_word` at `pos`, ignoring ASCII letter case.
inline bool StartsWithIgnoringAsciiCase(std::string_view text, std::size_t pos, std::string_view lower_word) {
  if (pos > text.size() || text.size() - pos < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (AsciiLower(text[pos + i]) != lower_word[i]) return false;
  }
  return true;
}

// Whether `text` is `lower_word`, ignoring ASCII letter case.
inline bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() && StartsWithIgnoringAsciiCase(text, 0, lower_word);
}

inline std::string AsciiLowerCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

// The first position at or after `pos` that is not HTML white space.
inline std::size_t SkipHtmlSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsHtmlSpace(text[pos])) ++pos;
  return pos;
}

}  // namespace norvane
