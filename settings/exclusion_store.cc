#include "settings/exclusion_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/text/lines.h"
#include "engine/text/text_encoding.h"

namespace norvane {
namespace {

constexpr std::size_t kMemoLineCharacters = 4096;
constexpr std::string_view kFileLineEnd = "\r\n";

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view line : SplitLines(text)) lines.emplace_back(line);
  return lines;
}

std::string JoinFileLines(const std::vector<std::string>& lines, std::string prefix) {
  std::string text = std::move(prefix);
  for (const std::string& line : lines) {
    text += line;
    text += kFileLineEnd;
  }
  return text;
}

// Whether a file's bytes without byte order mark are read as UTF-8: what an
// editor on Linux writes. Bytes of windows-1252 letters beyond ASCII are
// (almost) never valid UTF-8, so such a file reads as it always did.
bool ReadsAsUtf8(std::string_view bytes) { return HasNonAsciiByte(bytes) && IsValidUtf8(bytes); }

// The windows-1252 form of the file, or nullopt when it cannot hold every
// word, or when its bytes would be read back as UTF-8 (beginning like a byte
// order mark, or valid UTF-8 beyond ASCII, as the windows-1252 "Ã¼" is).
std::optional<std::string> Windows1252File(const std::vector<std::string>& words) {
  std::vector<std::string> encoded(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!Utf8ToWindows1252(words[i], encoded[i])) return std::nullopt;
  }
  std::string file = JoinFileLines(encoded, "");
  if (file.starts_with(kUtf8ByteOrderMark) || ReadsAsUtf8(file)) return std::nullopt;
  return file;
}

// Whether a line of `bytes` (ended by CR or LF) holds more than `limit` bytes.
bool HasLineLongerThan(std::string_view bytes, std::size_t limit) {
  std::size_t line = 0;
  for (const char c : bytes) {
    line = c == '\r' || c == '\n' ? 0 : line + 1;
    if (line > limit) return true;
  }
  return false;
}

// Creates every missing directory on the way to `file`, each with mode 0700
// (only its user may look into a configuration directory); directories that
// exist keep their mode.
void CreateMissingDirectories(const std::string& file) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    if (::mkdir(file.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) throw CannotCreate(file);
  }
}

}  // namespace

const std::vector<std::string>& DefaultExclusionWords() {
  static const std::vector<std::string> words = {
      "&Uuml;ber", "Aber", "Alle", "Als", "Also", "An", "Anderen", "Anm", "Au&szlig;erhalb", "Auch",
      "Auf", "Aus", "Außerhalb", "Bedacht", "Bei", "Beide", "Bis", "Blo&szlig;", "Bloß", "Da&szlig;",
      "Dabei", "Damit", "Das", "Daß", "Dem", "Den", "Der", "Die", "Diese", "Dieses", "Doch", "Ein",
      "Eine", "Einer", "Euch", "Eure", "F&uuml;r", "Fast", "Fr&uuml;her", "Früher", "Für", "Hinten",
      "Hosted", "Ich", "Ihr", "Immer", "Innerhalb", "Jenes", "K&uuml;rzlich", "Kürzlich",
      "Letzterer", "Manchmal", "Mit", "Modified", "Nach", "Nachdem", "Nachher", "Nun", "Ohne", "Sei",
      "Sein", "Seine", "Seit", "Sich", "Sie", "Sp&auml;ter", "Später", "Stirbt", "Über", "Und",
      "Unter", "Vom", "Von", "Vor", "Vorher", "Vorn", "Vorne", "Wann", "Warum", "Was", "Wegen",
      "Welche", "Welcher", "Welches", "Wenn", "Wer", "Weshalb", "Wie", "Wieso", "Wir", "Xoom", "Zu",
      "Zum", "Zur", "Zwar",
  };
  return words;
}

std::vector<std::string> MemoLines(std::string_view memo_text) {
  std::vector<std::string> lines;
  for (const std::string_view line : SplitLines(memo_text)) {
    lines.emplace_back(FirstCharacters(line, kMemoLineCharacters));
  }
  return lines;
}

std::string MemoText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::vector<std::string> ExclusionWordsOf(std::string_view bytes) {
  if (bytes.starts_with(kUtf8ByteOrderMark)) return Lines(bytes.substr(kUtf8ByteOrderMark.size()));
  if (ReadsAsUtf8(bytes)) return Lines(bytes);
  return Lines(Windows1252ToUtf8(bytes));
}

std::vector<std::string> ExclusionListWordsOf(std::string_view bytes, const std::string& name) {
  if (bytes.size() > kMaxExclusionListBytes || HasLineLongerThan(bytes, kMaxExclusionLineBytes)) {
    throw ExclusionListTooLong(name);
  }
  return ExclusionWordsOf(bytes);
}

std::vector<std::string> ReadExclusionFile(const std::string& path) {
  HeldFile file(path, FileAccess::kRead);
  return file.WithBytes([&](std::string_view bytes) { return ExclusionListWordsOf(bytes, path); });
}

void WriteExclusionFile(const std::string& path, const std::vector<std::string>& words) {
  std::optional<std::string> file = Windows1252File(words);
  if (!file) file = JoinFileLines(words, std::string(kUtf8ByteOrderMark));
  SaveFileAtomically(path, *file);
}

ExclusionStore::ExclusionStore(SettingsLocation location, std::shared_ptr<const Collator> collator)
    : location_(std::move(location)), exclusions_(Encoding::kUtf8, std::move(collator)) {}

ExclusionStore::ExclusionStore(const std::string& settings_path, std::shared_ptr<const Collator> collator)
    : ExclusionStore(SettingsLocation{settings_path, settings_path, false}, std::move(collator)) {}

std::optional<std::vector<std::string>> ExclusionStore::Load() {
  if (!FileExists(location_.read_path)) return std::nullopt;
  exclusions_.Assign(ReadExclusionFile(location_.read_path));
  return exclusions_.Words();
}

std::vector<std::string> ExclusionStore::Save(const std::vector<std::string>& memo_lines) {
  Refresh(memo_lines);
  std::vector<std::string> stored = exclusions_.Words();
  if (location_.create_directories) CreateMissingDirectories(location_.write_path);
  WriteExclusionFile(location_.write_path, stored);
  location_.read_path = location_.write_path;
  return stored;
}

void ExclusionStore::Refresh(const std::vector<std::string>& memo_lines) { exclusions_.Assign(memo_lines); }

}  // namespace norvane
