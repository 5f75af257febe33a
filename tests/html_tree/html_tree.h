// What a browser reads of a page: its document tree as an HTML parser that
// implements the HTML standard's tree construction builds it (Gumbo), and
// the offsets at which the parser saw markup start.
//
// DocumentTree writes the tree as text, one node a line, with what a
// keywords rewrite is meant to change taken out: the content attribute of
// every <meta name="keywords">, every comment of Norvane's own, and all
// white space in text (line ends and the line breaks a rewrite adds); and a
// copy of a formatting element that white space makes a parser reopen after
// misnested markup ("<b><i></b> x") counts as its content alone. Two
// pages whose trees are equal show and mean the same but for their
// keywords. Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::testing {

std::string DocumentTree(std::string_view page);

// Where the parser's nodes came from in the page, as byte offsets.
struct ParsedMarkup {
  std::vector<std::size_t> elements;  // the "<" of each element's start tag
  // Just past each comment. (Where it starts the parser does not tell: it
  // counts markup it dropped before it, "</>", into it.)
  std::vector<std::size_t> comment_ends;
  struct Range {
    std::size_t begin;
    std::size_t end;
  };
  // The bytes of each text node that are its text: as with comments, the
  // parser counts markup it dropped into it, so a node whose bytes differ
  // from its text is left out.
  std::vector<Range> texts;
  bool foreign_or_select = false;  // an svg, math, select, frameset or template element
};

ParsedMarkup ParseMarkup(std::string_view page);

// A page of up to `max_pieces` pieces of markup's edge cases (comment and
// tag starts and ends, quotes, the elements whose text is not markup, inline
// SVG, a select), and of `extra` pieces.
std::string EdgeCasePage(std::mt19937& random, int max_pieces, std::span<const std::string_view> extra = {});

}  // namespace norvane::testing
