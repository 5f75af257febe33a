/*
 * Builds test word lists with the engine's own WordList and Collator, fixed to de_DE.
 */
#include "tests/support/word_lists.h"

#include <utility>

namespace norvane::testing {

std::shared_ptr<const Collator> German() { return Collator::ForLocale("de_DE"); }

WordList ExclusionList(std::vector<std::string> words) {
  WordList list(Encoding::kUtf8, German());
  list.AddAll(std::move(words));
  return list;
}

}  // namespace norvane::testing
