#include "engine/words/collator.h"

#include <unicode/ucol.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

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
  // its own.
  thread_local std::u16string utf16;
  thread_local std::vector<uint8_t> key(64);
  utf16.clear();
  AppendUtf16(bytes, encoding, utf16);
  for (;;) {
    const int32_t needed = ucol_getSortKey(collator_, reinterpret_cast<const UChar*>(utf16.data()),
                                           static_cast<int32_t>(utf16.size()), key.data(),
                                           static_cast<int32_t>(key.size()));
    if (needed <= static_cast<int32_t>(key.size())) {
      out.append(reinterpret_cast<const char*>(key.data()), needed);
      return;
    }
    key.resize(needed);
  }
}

}  // namespace norvane
