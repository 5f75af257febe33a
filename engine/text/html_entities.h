// Character references in HTML text: "&Uuml;", "&#220;", "&#xDC;".
//
// Knows the named references of HTML 4 and "&apos;", and decimal and
// hexadecimal numeric ones; each must end with ";" (a reference without
// it is left as text). Nothing throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace norvane {

struct CharacterReference {
  char32_t code_point;
  std::size_t length;  // of the reference in the text, "&" to ";"
};

// The reference that starts with the "&" at `pos`, or nullopt when none
// does.
std::optional<CharacterReference> ReadCharacterReference(std::string_view text, std::size_t pos);

}  // namespace norvane
