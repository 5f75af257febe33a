#include "engine/text/skipped_parts.h"

#include <algorithm>

#include "engine/text/html_text.h"

namespace norvane {
namespace {

// Just past the first `closer` (lower case, ASCII letter case ignored) at
// or after `pos`, else the end of the text.
std::size_t PastCloser(std::string_view text, std::size_t pos, std::string_view closer) {
  for (std::size_t i = text.find(closer.front(), pos); i != std::string_view::npos; i = text.find(closer.front(), i + 1)) {
    if (!StartsWithIgnoringAsciiCase(text, i, closer)) continue;
    if (closer == "-->") return i + closer.size();
    const std::size_t close = text.find('>', i + closer.size());
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  return text.size();
}

// Whether an element named `name` (lower case) opens at the "<" at `pos`.
bool OpensElement(std::string_view text, std::size_t pos, std::string_view name) {
  if (!StartsWithIgnoringAsciiCase(text, pos + 1, name)) return false;
  const std::size_t after = pos + 1 + name.size();
  return after == text.size() || IsHtmlSpace(text[after]) || text[after] == '>' || text[after] == '/';
}

}  // namespace

std::vector<TextRange> SkippedRanges(std::string_view text, SkipParts parts) {
  std::vector<TextRange> ranges;
  if (!parts.Any()) return ranges;
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    std::size_t end = std::string_view::npos;
    if (text.substr(pos).starts_with("<!--")) {
      end = PastCloser(text, pos + 4, "-->");
      if (!parts.comments) {
        pos = end;
        continue;
      }
    } else if (OpensElement(text, pos, "script")) {
      end = PastCloser(text, pos + 7, "</script");
      if (!parts.script) end = std::string_view::npos, pos = PastCloser(text, pos + 7, "</script") - 1;
    } else if (OpensElement(text, pos, "style")) {
      end = PastCloser(text, pos + 6, "</style");
      if (!parts.style) end = std::string_view::npos, pos = PastCloser(text, pos + 6, "</style") - 1;
    }
    if (end != std::string_view::npos) {
      ranges.push_back(TextRange{pos, end});
      pos = end;
      continue;
    }
    const std::size_t close = text.find('>', pos + 1);
    if (close == std::string_view::npos) break;
    pos = std::max(pos + 1, close + 1);
  }
  return ranges;
}

}  // namespace norvane
