// Test helpers for word lists: the German collation every engine test names,
// so no result depends on the machine's locale, and the sorted list of text
// an exclusion list is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/words/collator.h"
#include "engine/words/word_list.h"

namespace norvane::testing {

std::shared_ptr<const Collator> German();

// `words` (UTF-8) sorted with German(), duplicates ignored, the first met
// kept: a list held like the program's exclusion list.
WordList ExclusionList(std::vector<std::string> words = {});

}  // namespace norvane::testing
