// Locale-aware, case-insensitive comparison of words.
//
// A Collator wraps an ICU collator at secondary strength: letter case is
// ignored, accents count ("das" equals "Das", "Tür" does not equal "Tur").
// Words are compared through their ICU sort keys: two words are equal exactly
// when their keys are equal, and keys order like the words. A word list keeps
// a bounded key (AppendBoundedKey): the whole key of a word up to
// kWholeKeyWordBytes, only the key's first kKeyPrefixBytes of a longer one,
// whose whole key would cost as much time and memory as the word again; two
// such keys that the prefix leaves tied are settled by comparing the words
// themselves. A Collator's collation never changes after construction, and
// it may be shared between threads, which may all use its remembered keys
// at once.
#pragma once

#include <algorithm>
#include <cstddef>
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

  static constexpr std::size_t kWholeKeyWordBytes = 1024;
  static constexpr std::size_t kKeyPrefixBytes = 256;

  // Appends the bounded key of `bytes`: its sort key, or for a word of more
  // than kWholeKeyWordBytes bytes whose key is longer than kKeyPrefixBytes,
  // the key's first kKeyPrefixBytes bytes.
  void AppendBoundedKey(std::string_view bytes, Encoding encoding, std::string& out) const {
    if (bytes.size() <= kWholeKeyWordBytes) {
      AppendSortKey(bytes, encoding, out);
    } else {
      AppendKeyPrefix(bytes, encoding, out);
    }
  }

  // Whether a bounded key is the whole sort key: only a whole key holds a
  // zero byte, its last.
  static bool IsWholeKey(std::string_view key) { return !key.empty() && key.back() == '\0'; }

  // The same as AppendBoundedKey for a word of up to kRememberedWordBytes,
  // through the keys this collator remembers: the pages of a site share
  // most of their words, and looking a key up costs a fraction of
  // computing it. The keys of the first 32Ki words are remembered, in
  // about 4 MiB at most, until the collator ends.
  static constexpr std::size_t kRememberedWordBytes = 32;
  void AppendRememberedKey(std::string_view bytes, Encoding encoding, std::string& out) const;

  // Below, equal to or above zero as word `a` collates before, equal to or
  // after word `b`, exactly as their sort keys compare.
  int Compare(std::string_view a, Encoding a_encoding, std::string_view b, Encoding b_encoding) const;

  // The same for two words given with their bounded keys: the keys decide,
  // the words only when one key is a cut prefix of the other.
  struct KeyedWord {
    std::string_view key;
    std::string_view word;
    Encoding encoding;
  };
  int Compare(const KeyedWord& a, const KeyedWord& b) const {
    if (IsWholeKey(a.key) && IsWholeKey(b.key)) return a.key.compare(b.key);
    const std::size_t common = std::min(a.key.size(), b.key.size());
    if (const int order = std::char_traits<char>::compare(a.key.data(), b.key.data(), common); order != 0) return order;
    // A whole key that the other key starts with ends where that one does.
    if (IsWholeKey(a.key.size() <= b.key.size() ? a.key : b.key)) {
      return a.key.size() < b.key.size() ? -1 : a.key.size() > b.key.size() ? 1 : 0;
    }
    return Compare(a.word, a.encoding, b.word, b.encoding);
  }

 private:
  explicit Collator(UCollator* collator);

  // The bounded key of a word longer than kWholeKeyWordBytes.
  void AppendKeyPrefix(std::string_view bytes, Encoding encoding, std::string& out) const;

  class RememberedKeys;

  UCollator* collator_;
  std::unique_ptr<RememberedKeys> remembered_;
};

}  // namespace norvane
