/*
 * Turns text into ICU sort keys, byte strings that compare in the locale's order. ForLocale opens
 * a collator and wraps it in a shared object that closes it at the end; Default does so for the
 * environment's locale. AppendSortKey converts the text to UTF-16 and has ICU write the key.
 */
#include "engine/collator.h"

#include <unicode/ucol.h>

#include <cstdint>
#include <cstdlib>

#include "engine/error.h"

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
  // A locale ICU does not know is only a warning, with the root rules used, so it passes here.
  if (U_FAILURE(status)) {
    throw Error(std::string("Sortierung für das Gebietsschema \"") + locale_id +
                "\" nicht verfügbar: " + u_errorName(status));
  }
  // Accents count but case does not: "a" and "A" get equal keys, "a" and "ä" different ones.
  ucol_setStrength(collator, UCOL_SECONDARY);
  return std::shared_ptr<const Collator>(new Collator(collator));
}

std::string Collator::LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset, but "C" ends the search with the root locale.
    if (value != nullptr && *value != '\0') return LocaleIdFromPosixName(value);
  }
  return "";
}

std::shared_ptr<const Collator> Collator::Default() {
  // Opened once, so later changes to the environment have no effect; if opening throws, the next
  // call tries again.
  static const std::shared_ptr<const Collator> collator = ForLocale(LocaleFromEnvironment());
  return collator;
}

std::string Collator::SortKey(std::string_view bytes, Encoding encoding) const {
  std::string key;
  AppendSortKey(bytes, encoding, key);
  return key;
}

void Collator::AppendSortKey(std::string_view bytes, Encoding encoding, std::string& out) const {
  // The UTF-16 buffer is reused across calls; the key is written straight
  // into `out`, into room for a typical key, and again when it needs more.
  thread_local std::u16string utf16;
  utf16.clear();
  AppendUtf16(bytes, encoding, utf16);
  const std::size_t start = out.size();
  std::size_t room = 2 * utf16.size() + 16;
  for (;;) {
    out.resize(start + room);
    const int32_t needed = ucol_getSortKey(collator_, reinterpret_cast<const UChar*>(utf16.data()),
                                           static_cast<int32_t>(utf16.size()),
                                           reinterpret_cast<uint8_t*>(out.data() + start), static_cast<int32_t>(room));
    // ICU returns the full length needed even when the room is too small: 10 units give room for
    // 36 bytes, and a key of 50 is written whole on the second pass.
    if (static_cast<std::size_t>(needed) <= room) {
      out.resize(start + needed);
      return;
    }
    room = needed;
  }
}

}  // namespace norvane
