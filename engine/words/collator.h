// Locale-aware, case-insensitive comparison of words.
//
// A Collator wraps an ICU collator at secondary strength: letter case is
// ignored, accents count ("das" equals "Das", "Tür" does not equal "Tur").
// Words are compared through their ICU sort keys: two words are equal exactly
// when their keys are equal, and keys order like the words. A Collator is
// immutable after construction and may be shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/text/text_encoding.h"

struct UCollator;

namespace norvane {

class Collator {
 public:
  // The collator for an ICU locale id such as "de_DE"; "" is the root
  // collation. Throws Error when ICU has no collation data at all.
  static std::shared_ptr<const Collator> ForLocale(const std::string& locale_id);

  // The collator for the user's locale, as a desktop program finds it:
  // LC_ALL, then LC_COLLATE, then LANG; "C", "POSIX" or nothing means root.
  // Created once per process.
  static std::shared_ptr<const Collator> Default();

  // The ICU locale id named by the environment variables above ("" for root).
  static std::string LocaleFromEnvironment();

  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // The sort key of `bytes` decoded from `encoding`. Compare keys with
  // std::string's operators (they compare bytes as unsigned).
  std::string SortKey(std::string_view bytes, Encoding encoding) const;

  // Appends that sort key to `out`.
  void AppendSortKey(std::string_view bytes, Encoding encoding, std::string& out) const;

 private:
  explicit Collator(UCollator* collator);

  UCollator* collator_;
};

}  // namespace norvane
