#include "engine/words/collator.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/base/error.h"

namespace norvane {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> "" (root).
std::string LocaleIdFromPosixName(std::string_view name) {
  const std::size_t end = name.find_first_of(".@");
  name = name.substr(0, end);
  if (name == "C" || name == "POSIX") return "";
  return std::string(name);
}

}  // namespace

Collator::Collator(UCollator* collator) : collator_(collator) {}

Collator::~Collator() { ucol_close(collator_); }

std::shared_ptr<const Collator> Collator::ForLocale(const std::string& locale_id) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale_id.c_str(), &status);
  if (U_FAILURE(status)) {
    throw Error(std::string("Sortierung für das Gebietsschema \"") + locale_id +
                "\" nicht verfügbar: " + u_errorName(status));
  }
  ucol_setStrength(collator, UCOL_SECONDARY);
  return std::shared_ptr<const Collator>(new Collator(collator));
}

std::string Collator::LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LocaleIdFromPosixName(value);
  }
  return "";
}

std::shared_ptr<const Collator> Collator::Default() {
  static const std::shared_ptr<const Collator> collator = ForLocale(LocaleFromEnvironment());
  return collator;
}

std::string Collator::SortKey(std::string_view bytes, Encoding encoding) const {
  std::string key;
  AppendSortKey(bytes, encoding, key);
  return key;
}

void Collator::AppendSortKey(std::string_view bytes, Encoding encoding, std::string& out) const {
  // Both buffers are reused across calls, so a key costs no allocation of
  // its own; those that a long word made big are given back after it. The
  // key's buffer is sized for it first (a key takes a few bytes for each
  // UTF-16 unit), and left unfilled: a key that does not fit makes ICU
  // collate the whole word once more.
  constexpr std::size_t kKeyBytesPerUnit = 3;
  constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  thread_local std::u16string utf16;
  thread_local std::unique_ptr<uint8_t[]> key;
  thread_local std::size_t key_size = 0;
  utf16.clear();
  AppendUtf16(bytes, encoding, utf16);
  std::size_t wanted = kKeyBytesPerUnit * utf16.size() + 16;
  for (;;) {
    if (key_size < wanted) {
      key.reset();  // before the new one: the two are never held together
      key.reset(new uint8_t[wanted]);
      key_size = wanted;
    }
    const int32_t needed =
        ucol_getSortKey(collator_, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                        key.get(), static_cast<int32_t>(std::min<std::size_t>(key_size, INT32_MAX)));
    if (static_cast<std::size_t>(needed) <= key_size) {
      out.append(reinterpret_cast<const char*>(key.get()), needed);
      break;
    }
    wanted = static_cast<std::size_t>(needed);
  }
  if (key_size > kKeptBytes) {
    key.reset();
    key_size = 0;
  }
  if (utf16.capacity() * sizeof(char16_t) > kKeptBytes) utf16 = {};
}

}  // namespace norvane
