// The page-structure tokenizer: where a page holds text, markup, and the
// text of elements whose content is not markup, as the HTML standard's
// tokenizer reads it.
//
// It splits a page into regions, each read in one state: text (the data
// state, where a "<" may start markup), a tag with its attribute values, a
// comment (bogus comments such as "<!x...>", "<?...>" and "</1>" included),
// a doctype, the text of an element (title, textarea, style, xmp, iframe,
// noembed, noframes, script; script with the standard's escaped and
// double-escaped states), and the rest of the page after <plaintext>. It
// knows only the states that decide where markup starts and ends: no
// character references, and it builds nothing. The text of an element is
// entered after any start tag of that name, as the parser does in a page's
// head and body; inside inline SVG or MathML, in a select and in a frameset
// a parser builds its tree otherwise, and there the regions may differ from
// it (CDATA sections count as bogus comments). noscript is ordinary
// content.
//
// One pass from start to end, each byte read once or twice. The regions
// are offsets into the page, which must outlive the tokenizer. Nothing
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane {

enum class PageState : std::uint8_t {
  kText,         // the data state
  kTag,          // a start or end tag, from its "<" to its ">"
  kComment,      // a comment or a bogus comment, from its "<" to its ">"
  kDoctype,      // from its "<" to its ">"
  kElementText,  // the text of an element, up to the end tag that ends it
  kPlaintext,    // everything after a <plaintext> start tag
};

struct PageRegion {
  PageState state = PageState::kText;
  std::size_t begin = 0;
  std::size_t end = 0;  // past the region; the page's size when it runs to the end
  // kElementText: the element's name in lower case ("script", "title").
  std::string_view element;
};

class PageTokenizer {
 public:
  // Reads `page` from `start`, which must stand in text.
  explicit PageTokenizer(std::string_view page, std::size_t start = 0);

  // The next region; nullopt once the page is read. Consecutive regions
  // follow each other without gap; none is empty.
  std::optional<PageRegion> Next();

  // The state in which the byte at `pos` is read; at the page's size the
  // state the page ends in: that of markup left open, kElementText after a
  // title's start tag, kText after closed markup or a "<" or "</" at the
  // very end (which more bytes could make markup). Reads on from where the
  // tokenizer stands; `pos` must not lie before the start of the region
  // last returned, and Next then goes on after the region holding `pos`.
  PageState StateAt(std::size_t pos);

 private:
  PageRegion TextOrMarkup();
  PageRegion ElementText();
  PageRegion Markup(PageState state, std::size_t end);

  std::string_view page_;
  std::size_t pos_;
  // Where pos_ stands: kText, kElementText or kPlaintext; at the end of the
  // page also the markup the page ends in.
  PageState state_ = PageState::kText;
  std::string_view element_;        // with kElementText
  std::optional<PageRegion> last_;  // the region Next returned last
};

}  // namespace norvane
