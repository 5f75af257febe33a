#include "engine/words/collator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/words/word_list.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

TEST(CollatorTest, LocaleComesFromTheEnvironmentInItsOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_collate;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
      {nullptr, "sv_SE.UTF-8@euro", "de_DE.UTF-8", "sv_SE"},
      {"C", "sv_SE", "de_DE", ""},
      {"POSIX", nullptr, nullptr, ""},
      {"", "fr_FR", nullptr, "fr_FR"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_COLLATE", c.lc_collate}, {"LANG", c.lang}}) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    }
    EXPECT_EQ(Collator::LocaleFromEnvironment(), c.expected) << c.lc_all << "/" << c.lc_collate << "/" << c.lang;
  }
}

TEST(CollatorTest, SwedishSortsUmlautsAfterZ) {
  // The locale really decides the order: "Öl" sorts after "Zug" in Swedish,
  // with "O" in German.
  WordList swedish(Encoding::kUtf8, Collator::ForLocale("sv_SE"));
  swedish.AddAll({"Öl", "Zug", "Ost"});
  EXPECT_EQ(swedish.Words(), (std::vector<std::string>{"Ost", "Zug", "Öl"}));
  EXPECT_EQ(testing::ExclusionList({"Öl", "Zug", "Ost"}).Words(), (std::vector<std::string>{"Öl", "Ost", "Zug"}));
}

}  // namespace
}  // namespace norvane
