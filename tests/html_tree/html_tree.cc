/*
 * Parses an HTML page with Gumbo and turns the result into two things tests can compare: a text
 * rendering of the document tree, and byte offsets into the page. Both paths build a short-lived
 * Parse, which owns all parser memory, and walk its nodes recursively: TreeWriter appends lines to
 * one string, while Collect fills a ParsedMarkup. Gumbo's string pieces point into the page's own
 * bytes, so the page must outlive the walk, and offsets come from plain pointer subtraction. A
 * separate generator strings random markup fragments together as input.
 */
#include "tests/html_tree/html_tree.h"

#include <gumbo.h>

#include <cstdlib>
#include <unordered_set>

#include "engine/keywords/keyword_line.h"

namespace norvane::testing {
namespace {

// A parse of the page, freed with it. The parser's memory is its own, and
// what the parser leaves unfreed (it loses a doctype's strings on some
// pages) is freed with the parse too.
class Parse {
 public:
  explicit Parse(std::string_view page) : options_(kGumboDefaultOptions) {
    options_.allocator = [](void* blocks, std::size_t size) {
      void* block = std::malloc(size);
      // Only blocks really obtained are recorded, so the set holds exactly what is still to be
      // freed.
      if (block != nullptr) static_cast<std::unordered_set<void*>*>(blocks)->insert(block);
      return block;
    };
    options_.deallocator = [](void* blocks, void* block) {
      static_cast<std::unordered_set<void*>*>(blocks)->erase(block);
      std::free(block);
    };
    // The parser keeps a pointer to this object's own set, so the object must stay where it was
    // built.
    options_.userdata = &blocks_;
    output_ = gumbo_parse_with_options(&options_, page.empty() ? "" : page.data(), page.size());
  }
  ~Parse() {
    // This must come first: it frees through the deallocator, which takes each block out of the
    // set. The loop then frees only what is left; the other way round, blocks would be freed
    // twice.
    gumbo_destroy_output(&options_, output_);
    for (void* block : blocks_) std::free(block);
  }
  // A copy's userdata would still point to the first object's set, and both destructors would free
  // the same blocks.
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  const GumboNode& document() const { return *output_->document; }

 private:
  std::unordered_set<void*> blocks_;
  GumboOptions options_;
  GumboOutput* output_;
};

// Gumbo's vectors hold untyped pointers, so the caller must name the type really stored and keep i
// below the length.
template <typename T>
const T& At(const GumboVector& vector, unsigned int i) {
  return *static_cast<const T*>(vector.data[i]);
}

std::string_view Piece(const GumboStringPiece& piece) { return {piece.data, piece.length}; }

std::string TagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // Gumbo has no name for an unknown tag, so it is cut out of the source text and lowered by hand,
  // ASCII letters only: "<FooBar x=1>" gives "foobar".
  GumboStringPiece name = element.original_tag;
  gumbo_tag_from_original_text(&name);
  std::string lower(Piece(name));
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return lower;
}

bool IsKeywordsTag(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_META) return false;
  // The value is compared exactly, so name="Keywords" does not count.
  const GumboAttribute* name = gumbo_get_attribute(&element.attributes, "name");
  return name != nullptr && std::string_view(name->value) == "keywords";
}

bool IsOwnComment(const GumboText& comment) {
  return std::string_view(comment.text).starts_with(kOwnCommentStart.substr(4));
}

// Text is gathered in text_ and written only when another node or the end of the parent is
// reached, so adjacent text nodes make one line. Write moves the result out, so a writer serves
// for one document.
class TreeWriter {
 public:
  std::string Write(const GumboNode& document) {
    const GumboDocument& doc = document.v.document;
    if (doc.has_doctype) {
      out_ += "<!DOCTYPE ";
      ((((out_ += doc.name) += " \"") += doc.public_identifier) += "\" \"") += doc.system_identifier;
      out_ += "\">\n";
    }
    Children(doc.children, 0);
    return std::move(out_);
  }

 private:
  void Children(const GumboVector& children, int depth) {
    for (unsigned int i = 0; i < children.length; ++i) Node(At<GumboNode>(children, i), depth);
    Flush(depth);
  }

  void Node(const GumboNode& node, int depth) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        for (const char* c = node.v.text.text; *c != '\0'; ++c) {
          if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\f') text_ += *c;
        }
        return;
      case GUMBO_NODE_COMMENT:
        // Returning before the flush lets the text on both sides join, as if the comment were not
        // there: "Ha", comment, "us" gives one line "Haus".
        if (IsOwnComment(node.v.text)) return;
        Flush(depth);
        Line(depth) += "<!--" + std::string(node.v.text.text) + "-->\n";
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        // White space in text reopens formatting elements left open by
        // misnested markup; such a copy counts as its content alone.
        if ((node.parse_flags & GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT) != 0) {
          // The children keep the copy's own depth and nothing is flushed, so their text continues
          // the line begun before it.
          for (unsigned int i = 0; i < node.v.element.children.length; ++i) {
            Node(At<GumboNode>(node.v.element.children, i), depth);
          }
          return;
        }
        Flush(depth);
        Element(node.v.element, depth);
        return;
      case GUMBO_NODE_DOCUMENT:
        return;
    }
  }

  void Element(const GumboElement& element, int depth) {
    // Indexed by Gumbo's namespace value, so the order must stay HTML, SVG, MathML.
    static constexpr const char* kNamespaces[] = {"", "svg:", "math:"};
    std::string& line = Line(depth);
    line += '<';
    line += kNamespaces[element.tag_namespace];
    line += TagName(element);
    const bool keywords = IsKeywordsTag(element);
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
      const GumboAttribute& attribute = At<GumboAttribute>(element.attributes, i);
      if (keywords && std::string_view(attribute.name) == "content") continue;
      ((((line += ' ') += attribute.name) += "=\"") += attribute.value) += '"';
    }
    line += ">\n";
    Children(element.children, depth + 1);
  }

  void Flush(int depth) {
    if (text_.empty()) return;
    Line(depth) += '"' + text_ + "\"\n";
    text_.clear();
  }

  // Indents by two spaces a level and returns the whole output, so what the caller appends lands
  // on the new line.
  std::string& Line(int depth) { return out_.append(2 * static_cast<std::size_t>(depth), ' '); }

  std::string out_;
  std::string text_;  // the text nodes since the last other node, without white space
};

void Collect(const GumboNode& node, std::string_view page, ParsedMarkup& markup) {
  const auto offset = [&](const GumboStringPiece& piece) { return static_cast<std::size_t>(piece.data - page.data()); };
  switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboVector* children = &node.v.document.children;
      if (node.type != GUMBO_NODE_DOCUMENT) {
        const GumboElement& element = node.v.element;
        children = &element.children;
        // Elements the parser supplies itself, such as a missing body, have no tag in the page and
        // thus no offset.
        if (element.original_tag.length > 0) {
          // The parser counts a "</>" before a tag, which it drops, into it.
          std::string_view tag = Piece(element.original_tag);
          while (tag.starts_with("</>")) tag.remove_prefix(3);
          // With "</><b>" at offset 10, three bytes are dropped and 13 is recorded.
          markup.elements.push_back(static_cast<std::size_t>(tag.data() - page.data()));
        }
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || element.tag == GUMBO_TAG_SELECT ||
            element.tag == GUMBO_TAG_FRAMESET || element.tag == GUMBO_TAG_TEMPLATE) {
          markup.foreign_or_select = true;
        }
      }
      for (unsigned int i = 0; i < children->length; ++i) Collect(At<GumboNode>(*children, i), page, markup);
      return;
    }
    case GUMBO_NODE_COMMENT:
      // For "a<!--b-->" the comment starts at 1 and is 8 bytes long, so 9 is recorded.
      markup.comment_ends.push_back(offset(node.v.text.original_text) + node.v.text.original_text.length);
      return;
    default: {
      // A decoded entity makes the two differ: "&amp;" in the page is "&" in the text, so that
      // node is skipped.
      if (Piece(node.v.text.original_text) != node.v.text.text || node.v.text.original_text.length == 0) return;
      const std::size_t begin = offset(node.v.text.original_text);
      markup.texts.push_back({begin, begin + node.v.text.original_text.length});
      return;
    }
  }
}

}  // namespace

// The temporary Parse lives until the full expression ends, so the tree stays valid while it is
// written.
std::string DocumentTree(std::string_view page) { return TreeWriter().Write(Parse(page).document()); }

std::string EdgeCasePage(std::mt19937& random, int max_pieces, std::span<const std::string_view> extra) {
  // clang-format off
  static constexpr std::string_view kPieces[] = {
      "<", ">", "Haus", " ", "\n", "\r", "\"", "'", "=", "/", "-", "!", "?", "<!--", "-->", "--!>", "<!-", "<?",
      "</", "</>", "<!x", "<script>", "</script>", "<script", "</script", "<title>", "</title>", "<style>",
      "</style>", "<textarea>", "</textarea>", "<xmp>", "</xmp>", "<iframe>", "<noembed>", "</noembed>",
      "<noframes>", "<plaintext>", "<!DOCTYPE html>", "<p class=\"", "<b>", "</b>", "<noscript>", "<a ",
      "<table>", "<td>", "<svg>", "<select>"};
  // clang-format on
  const std::size_t choices = std::size(kPieces) + extra.size();
  std::string page;
  // Draws 0 to max_pieces pieces, which must not be negative. Using the generator's raw output
  // keeps a page reproducible from its seed.
  for (int n = static_cast<int>(random() % static_cast<unsigned>(max_pieces + 1)); n > 0; --n) {
    const std::size_t choice = random() % choices;
    // Indexes past the built-in pieces select from `extra`, so each entry of either list is about
    // equally likely.
    page += choice < std::size(kPieces) ? kPieces[choice] : extra[choice - std::size(kPieces)];
  }
  return page;
}

ParsedMarkup ParseMarkup(std::string_view page) {
  ParsedMarkup markup;
  Collect(Parse(page).document(), page, markup);
  return markup;
}

}  // namespace norvane::testing
