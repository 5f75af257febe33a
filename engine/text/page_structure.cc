#include "engine/text/page_structure.h"

#include <array>

#include "engine/text/html_text.h"

namespace norvane {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters that end a tag name.
bool EndsTagName(char c) { return IsHtmlSpace(c) || c == '/' || c == '>'; }

// The elements whose text is not markup, and the one after whose start tag
// nothing is. Their names are all lower case.
constexpr std::array<std::string_view, 8> kTextElements = {"title",  "textarea", "style",    "xmp",
                                                           "iframe", "noembed",  "noframes", "script"};
constexpr std::string_view kPlaintext = "plaintext";
constexpr std::string_view kScript = "script";

std::size_t Find(std::string_view page, char c, std::size_t pos) {
  return pos < page.size() ? page.find(c, pos) : kNone;
}

// Whether the end tag that ends the text of `element` starts at `pos`:
// "</", the name in any letter case, then white space, "/" or ">".
bool IsEndTagOf(std::string_view page, std::size_t pos, std::string_view element) {
  const std::size_t after = pos + 2 + element.size();
  return after < page.size() && page[pos] == '<' && page[pos + 1] == '/' &&
         StartsWithIgnoringAsciiCase(page, pos + 2, element) && EndsTagName(page[after]);
}

// The end of the tag whose name starts at `pos` (just past "<" or "</"):
// past its ">", or kNone when the page ends inside it. A quote opens a
// value only where a value may start, after "=".
std::size_t TagEnd(std::string_view page, std::size_t pos) {
  enum class State { kTagName, kBeforeName, kAttributeName, kAfterName, kBeforeValue, kUnquoted, kAfterValue };
  State state = State::kTagName;
  for (std::size_t i = pos; i < page.size(); ++i) {
    const char c = page[i];
    if (c == '>') return i + 1;  // also where a value may start: the value is empty
    const bool space = IsHtmlSpace(c);
    switch (state) {
      case State::kTagName:
        if (space) state = State::kBeforeName;
        if (c == '/') state = State::kAfterValue;
        break;
      case State::kUnquoted:
        if (space) state = State::kBeforeName;
        break;
      case State::kBeforeName:
      case State::kAfterValue:  // after a quoted value or a "/"
        if (space) {
          state = State::kBeforeName;
        } else if (c != '/') {
          state = State::kAttributeName;  // "=" here starts an attribute's name
        }
        break;
      case State::kAttributeName:
      case State::kAfterName:
        if (space) {
          state = State::kAfterName;
        } else if (c == '/') {
          state = State::kAfterValue;
        } else if (c == '=') {
          state = State::kBeforeValue;
        } else {
          state = State::kAttributeName;
        }
        break;
      case State::kBeforeValue:
        if (c == '"' || c == '\'') {
          i = Find(page, c, i + 1);
          if (i == kNone) return kNone;
          state = State::kAfterValue;
        } else if (!space) {
          state = State::kUnquoted;
        }
        break;
    }
  }
  return kNone;
}

// The end of the comment whose "<!--" ends just before `pos`: past "-->"
// or "--!>", or at once for "<!-->" and "<!--->"; kNone when the page ends
// inside it.
std::size_t CommentEnd(std::string_view page, std::size_t pos) {
  if (page.substr(pos).starts_with('>')) return pos + 1;
  if (page.substr(pos).starts_with("->")) return pos + 2;
  for (std::size_t i = Find(page, '-', pos); i != kNone; i = Find(page, '-', i)) {
    const std::size_t dashes = i;
    while (i < page.size() && page[i] == '-') ++i;
    if (i - dashes < 2) continue;
    if (page.substr(i).starts_with('>')) return i + 1;
    if (page.substr(i).starts_with("!>")) return i + 2;
  }
  return kNone;
}

// Past the first ">" at or after `pos`, or kNone.
std::size_t PastGreaterThan(std::string_view page, std::size_t pos) {
  const std::size_t i = Find(page, '>', pos);
  return i == kNone ? kNone : i + 1;
}

// The end of the letters from `pos`, and whether they spell "script".
std::size_t ScriptWordEnd(std::string_view page, std::size_t pos, bool& is_script) {
  std::size_t i = pos;
  while (i < page.size() && IsAsciiAlpha(page[i])) ++i;
  is_script = i - pos == kScript.size() && StartsWithIgnoringAsciiCase(page, pos, kScript);
  return i;
}

// Where the end tag that ends a script's text starts, reading from `pos`
// in the script data state, or the page's size. Inside "<!--" a "<script"
// makes the next "</script" part of the text (double escaped) rather than
// the end; "-->" leaves both.
std::size_t ScriptTextEnd(std::string_view page, std::size_t pos) {
  enum class State { kData, kEscaped, kEscapedDash, kEscapedDashDash, kDouble, kDoubleDash, kDoubleDashDash };
  State state = State::kData;
  std::size_t i = pos;
  while (i < page.size()) {
    if (state == State::kData) {
      i = Find(page, '<', i);
      if (i == kNone) break;
      if (IsEndTagOf(page, i, kScript)) return i;
      if (page.substr(i).starts_with("<!--")) {
        state = State::kEscapedDashDash;
        i += 4;
      } else {
        ++i;
      }
      continue;
    }
    const bool doubled = state == State::kDouble || state == State::kDoubleDash || state == State::kDoubleDashDash;
    const char c = page[i];
    if (c == '-') {
      const bool dash = state == State::kEscaped || state == State::kDouble;
      state = doubled ? (dash ? State::kDoubleDash : State::kDoubleDashDash)
                      : (dash ? State::kEscapedDash : State::kEscapedDashDash);
      ++i;
      continue;
    }
    if (c == '>' && (state == State::kEscapedDashDash || state == State::kDoubleDashDash)) {
      state = State::kData;
      ++i;
      continue;
    }
    state = doubled ? State::kDouble : State::kEscaped;
    ++i;
    if (c != '<' || i >= page.size()) continue;
    // A "<" in escaped text: "</script" ends the script, "<script" starts
    // double escaped text, where "</script" only goes back to escaped text.
    bool is_script = false;
    if (!doubled && IsEndTagOf(page, i - 1, kScript)) return i - 1;
    if (doubled && page[i] != '/') continue;
    if (!doubled && !IsAsciiAlpha(page[i])) continue;
    const std::size_t word = doubled ? i + 1 : i;
    const std::size_t end = ScriptWordEnd(page, word, is_script);
    i = end;
    if (end == word || end >= page.size() || !EndsTagName(page[end])) continue;
    if (is_script) state = doubled ? State::kEscaped : State::kDouble;
    ++i;
  }
  return page.size();
}

}  // namespace

PageTokenizer::PageTokenizer(std::string_view page, std::size_t start) : page_(page), pos_(start) {}

std::optional<PageRegion> PageTokenizer::Next() {
  if (pos_ >= page_.size()) return std::nullopt;
  PageRegion region;
  switch (state_) {
    case PageState::kElementText:
      region = ElementText();
      break;
    case PageState::kPlaintext:
      region = {PageState::kPlaintext, pos_, page_.size(), {}};
      break;
    default:
      region = TextOrMarkup();
      break;
  }
  pos_ = region.end;
  last_ = region;
  return region;
}

PageState PageTokenizer::StateAt(std::size_t pos) {
  while (!last_ || pos >= last_->end) {
    if (pos_ >= page_.size()) return state_;
    Next();
  }
  return last_->state;
}

// Text up to the next "<" that starts markup, or the markup starting at
// pos_. A "<" that starts no markup ("< ", "<3", "<" at the end) is text.
PageRegion PageTokenizer::TextOrMarkup() {
  const std::string_view page = page_;
  std::size_t i = Find(page, '<', pos_);
  for (; i != kNone; i = Find(page, '<', i + 1)) {
    if (i + 1 >= page.size()) continue;
    const char c = page[i + 1];
    if (IsAsciiAlpha(c) || c == '!' || c == '?' || (c == '/' && i + 2 < page.size())) break;
  }
  if (i == kNone) return {PageState::kText, pos_, page.size(), {}};
  if (i > pos_) return {PageState::kText, pos_, i, {}};

  const char c = page[i + 1];
  if (c == '!' && page.substr(i + 2).starts_with("--")) return Markup(PageState::kComment, CommentEnd(page, i + 4));
  if (c == '!' && StartsWithIgnoringAsciiCase(page, i + 2, "doctype")) {
    return Markup(PageState::kDoctype, PastGreaterThan(page, i + 2));
  }
  if (c == '!' || c == '?' || (c == '/' && !IsAsciiAlpha(page[i + 2]) && page[i + 2] != '>')) {
    return Markup(PageState::kComment, PastGreaterThan(page, i + 2));
  }
  const std::size_t name = c == '/' ? i + 2 : i + 1;
  const PageRegion tag = Markup(PageState::kTag, TagEnd(page, name));
  if (c == '/' || state_ == PageState::kTag) return tag;
  std::size_t name_end = name;
  while (!EndsTagName(page[name_end])) ++name_end;
  const std::string_view tag_name = page.substr(name, name_end - name);
  if (EqualsIgnoringAsciiCase(tag_name, kPlaintext)) state_ = PageState::kPlaintext;
  for (std::string_view element : kTextElements) {
    if (EqualsIgnoringAsciiCase(tag_name, element)) {
      state_ = PageState::kElementText;
      element_ = element;
    }
  }
  return tag;
}

// The markup of `state` from pos_ to `end`; an `end` of kNone means the
// page ends inside it, and so in its state.
PageRegion PageTokenizer::Markup(PageState state, std::size_t end) {
  if (end != kNone) return {state, pos_, end, {}};
  state_ = state;
  return {state, pos_, page_.size(), {}};
}

// The text of element_ up to the end tag that ends it, which the next
// region reads as a tag.
PageRegion PageTokenizer::ElementText() {
  const std::string_view page = page_;
  std::size_t end = page.size();
  if (element_ == kScript) {
    end = ScriptTextEnd(page, pos_);
  } else {
    for (std::size_t i = Find(page, '<', pos_); i != kNone; i = Find(page, '<', i + 1)) {
      if (IsEndTagOf(page, i, element_)) {
        end = i;
        break;
      }
    }
  }
  const PageRegion text{PageState::kElementText, pos_, end, element_};
  if (end < page.size()) state_ = PageState::kText;
  if (end > pos_) return text;
  return TextOrMarkup();
}

}  // namespace norvane
