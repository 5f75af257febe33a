#include "settings/site_profile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <utility>

#include <toml++/toml.h>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "settings/exclusion_store.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string Quoted(std::string_view text) { return "„" + std::string(text) + "“"; }

// A key's choices, the value of each in the order the names are listed.
template <typename T>
struct Choices {
  std::vector<std::pair<std::string_view, T>> names;

  std::optional<T> Find(std::string_view name) const {
    for (const auto& [choice, value] : names) {
      if (choice == name) return value;
    }
    return std::nullopt;
  }
};

const Choices<LineEndings> kLineEndings{{{"crlf", LineEndings::kCrLf}, {"keep", LineEndings::kKeep}}};
const Choices<Capitals> kCapitals{{{"ascii", Capitals::kAscii}, {"unicode", Capitals::kUnicode}}};
const Choices<Entities> kEntities{{{"keep", Entities::kKeep}, {"decode", Entities::kDecode}}};
const Choices<ExistingKeywords> kExisting{
    {{"keep", ExistingKeywords::kKeep}, {"regenerate", ExistingKeywords::kRegenerate}}};
const Choices<WordOrder> kOrder{{{"alphabetical", WordOrder::kAlphabetical}, {"frequency", WordOrder::kFrequency}}};
const Choices<MissingTag> kMissingTag{{{"error", MissingTag::kError}, {"insert", MissingTag::kInsert}}};
const Choices<bool> kBoolean{{{"false", false}, {"true", true}}};
const Choices<bool SkipParts::*> kSkipParts{
    {{"comments", &SkipParts::comments}, {"script", &SkipParts::script}, {"style", &SkipParts::style}}};

// A value as both a file and a command line give it: a string, a number,
// a boolean, or a list of strings.
struct Value {
  std::optional<std::string> text;
  std::optional<std::int64_t> number;
  std::optional<bool> boolean;
  std::optional<std::vector<std::string>> list;
};

// Sets `key` from `value`; false for an unknown key, nullopt-like failure
// (a wrong value) as an exception from `wrong`.
template <typename Wrong>
bool SetKey(ProfileLayer& layer, std::string_view key, const Value& value, Wrong wrong) {
  const auto choice = [&](const auto& choices) {
    if (!value.text) wrong();
    const auto found = choices.Find(*value.text);
    if (!found) wrong();
    return *found;
  };
  const auto list = [&] {
    if (!value.list) wrong();
    return *value.list;
  };
  if (key == "line-endings") {
    layer.line_endings = choice(kLineEndings);
  } else if (key == "capitals") {
    layer.capitals = choice(kCapitals);
  } else if (key == "entities") {
    layer.entities = choice(kEntities);
  } else if (key == "skip") {
    SkipParts skip;
    for (const std::string& part : list()) {
      const auto member = kSkipParts.Find(part);
      if (!member) wrong();
      skip.**member = true;
    }
    layer.skip = skip;
  } else if (key == "existing") {
    layer.existing = choice(kExisting);
  } else if (key == "order") {
    layer.order = choice(kOrder);
  } else if (key == "max") {
    if (!value.number || *value.number < 0) wrong();
    layer.max = static_cast<std::size_t>(*value.number);
  } else if (key == "comment") {
    if (!value.boolean) wrong();
    layer.comment = *value.boolean;
  } else if (key == "missing-tag") {
    layer.missing_tag = choice(kMissingTag);
  } else if (key == "exclude-words") {
    layer.exclude_words = list();
  } else if (key == "exclusion-file") {
    if (!value.text || value.text->empty()) wrong();
    layer.exclusion_file = (fs::path(layer.folder) / *value.text).string();
  } else if (key == "exclude") {
    layer.exclude = list();
  } else {
    return false;
  }
  return true;
}

Value ValueOf(const toml::node& node) {
  Value value;
  if (const auto* text = node.as_string()) value.text = text->get();
  if (const auto* number = node.as_integer()) value.number = number->get();
  if (const auto* boolean = node.as_boolean()) value.boolean = boolean->get();
  if (const auto* array = node.as_array()) {
    std::vector<std::string> items;
    for (const toml::node& item : *array) {
      const auto* text = item.as_string();
      if (text == nullptr) return value;
      items.push_back(text->get());
    }
    value.list = std::move(items);
  }
  return value;
}

std::string AtLine(const std::string& name, std::uint32_t line) {
  return "Profil " + name + ", Zeile " + std::to_string(line) + ": ";
}


// The absolute form of `path`, with "." and ".." taken away as written.
fs::path Absolute(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// Whether `path` holds no ".", ".." or empty part (no repeated or trailing
// slash), so it is already in the form Absolute would give it.
bool IsPlain(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = path.front() == '/' ? 1 : 0;
  if (start == path.size()) return true;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// The folder of the page `page_path`, whose part up to its last slash is
// `written`, as the page was named ("." for a page named without one).
std::string ShownFolder(const std::string& written, const std::string& page_path) {
  if (written.empty()) return ".";
  if (written == "/") return written;
  const std::string folder = written.substr(0, written.size() - 1);
  if (IsPlain(folder)) return folder;
  const fs::path parent = fs::path(page_path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The absolute form of the folder `shown`, without a trailing slash.
std::string AbsoluteFolder(const std::string& shown) {
  if (IsPlain(shown)) {
    if (shown.front() == '/') return shown;
    const std::string current = fs::current_path().string();
    return current == "/" ? "/" + shown : current + "/" + shown;
  }
  std::string absolute = Absolute(shown).string();
  if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// The profile file's name in the absolute folder `folder`.
std::string ProfileFileIn(const std::string& folder) {
  return (folder == "/" ? folder : folder + "/") + std::string(kProfileFileName);
}

// The folder holding the absolute folder `folder` ("/" for "/").
std::string ParentFolder(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The name a file found for `shown_folder` goes by in messages: as the
// page was named, relative or absolute.
std::string ShownName(const fs::path& shown_folder) {
  return (shown_folder / std::string(kProfileFileName)).lexically_normal().string();
}

}  // namespace

ProfileLayer ParseProfile(std::string_view text, const std::string& name, const std::string& folder) {
  ProfileLayer layer;
  layer.name = name;
  layer.folder = folder;
  toml::table table;
  try {
    table = toml::parse(text, name);
  } catch (const toml::parse_error& error) {
    throw Error(AtLine(name, error.source().begin.line) + "kein gültiges TOML");
  }
  for (auto&& [key, node] : table) {
    const std::string_view key_name = key.str();
    const std::uint32_t line = key.source().begin.line;
    const auto wrong = [&] { throw Error(AtLine(name, line) + "ungültiger Wert für " + Quoted(key_name)); };
    if (key_name == "root") {
      const auto* root = node.as_boolean();
      if (root == nullptr) wrong();
      layer.root = root->get();
      continue;
    }
    if (!SetKey(layer, key_name, ValueOf(node), wrong)) {
      throw Error(AtLine(name, line) + "unbekannter Schlüssel " + Quoted(key_name));
    }
  }
  return layer;
}

bool SetProfileKey(ProfileLayer& layer, std::string_view key, std::string_view written) {
  const auto wrong = [&] {
    throw Error("Ungültiger Wert für " + Quoted("--" + std::string(key)) + ": " + Quoted(written));
  };
  Value value;
  value.text = std::string(written);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), number);
  if (error == std::errc() && end == written.data() + written.size()) value.number = number;
  value.boolean = kBoolean.Find(written);
  std::vector<std::string> items;
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t comma = std::min(written.find(',', start), written.size());
    if (comma > start) items.emplace_back(written.substr(start, comma - start));
    start = comma + 1;
  }
  value.list = std::move(items);
  if (layer.folder.empty()) layer.folder = ".";
  return SetKey(layer, key, value, wrong);
}

const std::vector<std::string_view>& ProfileKeys() {
  static const std::vector<std::string_view> keys = {
      "line-endings", "capitals", "entities",    "skip",          "existing",
      "order",        "max",      "comment",     "missing-tag",   "exclude-words", "exclusion-file"};
  return keys;
}

bool SiteProfile::Excludes(const std::string& page) const {
  if (exclude.empty()) return false;
  const fs::path absolute = Absolute(page);
  for (std::size_t i = 0; i < exclude.size(); ++i) {
    const fs::path below = absolute.lexically_relative(exclude_folders[i]);
    if (below.empty() || *below.begin() == "..") continue;
    if (::fnmatch(exclude[i].c_str(), below.c_str(), 0) == 0) return true;
  }
  return false;
}

ProfileLookup::ProfileLookup(ProfileLayer command_line, bool use_files, const WordList& exclusions)
    : command_line_(std::move(command_line)),
      use_files_(use_files),
      exclusions_(exclusions),
      user_list_(std::shared_ptr<const WordList>(), &exclusions) {}

ProfileLookup::~ProfileLookup() = default;

std::shared_ptr<const SiteProfile> ProfileLookup::ForPage(const std::string& page_path) {
  // Pages of one folder share their folder's profile; looked up by the
  // folder as written first, so a page costs no path arithmetic.
  const std::size_t slash = page_path == "-" ? std::string::npos : page_path.rfind('/');
  const std::string written = slash == std::string::npos ? std::string() : page_path.substr(0, slash + 1);
  if (auto found = by_written_folder_.find(written); found != by_written_folder_.end()) return found->second;
  const std::string shown = ShownFolder(written, page_path);
  const std::string absolute = AbsoluteFolder(shown);
  auto profile = folders_.find(absolute);
  if (profile == folders_.end()) {
    std::vector<const ProfileLayer*> layers{&command_line_};
    if (use_files_) {
      const std::vector<const ProfileLayer*>& found = LayersOf(absolute, shown);
      layers.insert(layers.end(), found.begin(), found.end());
    }
    profile = folders_.emplace(absolute, Resolve(layers)).first;
  }
  return by_written_folder_.emplace(written, profile->second).first->second;
}

// Up from `absolute` to the first folder already looked at (or the root),
// then each new folder's layers from the top down, so every folder of a
// deep tree is looked at once. A file with root = true ends the layers: the
// files above it are never read.
const std::vector<const ProfileLayer*>& ProfileLookup::LayersOf(const std::string& absolute, const std::string& shown) {
  std::vector<std::string> new_folders;  // nearest first
  const std::vector<const ProfileLayer*>* above = nullptr;
  for (std::string folder = absolute;; folder = ParentFolder(folder)) {
    if (auto known = chains_.find(folder); known != chains_.end()) {
      above = &known->second;
      break;
    }
    new_folders.push_back(folder);
    if (folder == "/") break;
  }
  const std::vector<bool> holds_file = HoldProfileFiles(new_folders);
  std::vector<const ProfileLayer*> own;  // the file in each new folder up to a root file, or null
  for (std::size_t i = 0; i < new_folders.size(); ++i) {
    own.push_back(FileLayer(new_folders[i], holds_file[i], shown, i));
    if (own.back() != nullptr && own.back()->root) {
      above = nullptr;
      break;
    }
  }
  std::vector<const ProfileLayer*> chain = above != nullptr ? *above : std::vector<const ProfileLayer*>{};
  const std::vector<const ProfileLayer*>* nearest = above;
  for (std::size_t i = own.size(); i-- > 0;) {
    if (own[i] != nullptr) chain.insert(chain.begin(), own[i]);
    nearest = &chains_.emplace(new_folders[i], chain).first->second;
  }
  return *nearest;
}

// The profile file in `folder`, read the first time it is asked for when
// `holds_file`; null when there is none. `shown` and `levels_up` give the
// name it goes by.
const ProfileLayer* ProfileLookup::FileLayer(const std::string& folder, bool holds_file, const std::string& shown,
                                             std::size_t levels_up) {
  auto [entry, added] = files_.try_emplace(ProfileFileIn(folder));
  if (added && holds_file) {
    fs::path named = shown;
    if (levels_up > 0 && named.is_absolute()) named = folder;
    for (std::size_t i = 0; i < levels_up && named.is_relative(); ++i) named = (named / "..").lexically_normal();
    const std::string name = ShownName(named);
    std::string text;
    try {
      text = ReadWholeFile(entry->first);
    } catch (const Error& error) {
      throw Error::NamingFile("Profil " + name + " kann nicht gelesen werden", error.reason());
    }
    entry->second = std::make_unique<ProfileLayer>(ParseProfile(text, name, folder));
  }
  return entry->second.get();
}

// Which of `folders` (absolute, each the parent of the one before it) hold a
// profile file that is a regular file. They are opened from the top down,
// each from the one above it (the first from the folder opened last, where
// it lies right below it), so the folders of a deep tree are not each
// found from the root again.
std::vector<bool> ProfileLookup::HoldProfileFiles(const std::vector<std::string>& folders) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const std::string file_name(kProfileFileName);
  std::vector<bool> holds(folders.size());
  for (std::size_t i = folders.size(); i-- > 0;) {
    const std::string& folder = folders[i];
    const bool below_last = last_folder_.valid() && folder != "/" && ParentFolder(folder) == last_folder_name_;
    FileDescriptor opened(below_last ? ::openat(last_folder_.get(), folder.c_str() + folder.rfind('/') + 1, kFlags)
                                     : ::open(folder.c_str(), kFlags));
    struct stat status{};
    const bool exists = opened.valid() ? ::fstatat(opened.get(), file_name.c_str(), &status, 0) == 0
                                       : ::stat(ProfileFileIn(folder).c_str(), &status) == 0;
    holds[i] = exists && S_ISREG(status.st_mode);
    last_folder_ = std::move(opened);
    last_folder_name_ = folder;
  }
  return holds;
}

std::shared_ptr<const SiteProfile> ProfileLookup::Resolve(const std::vector<const ProfileLayer*>& layers) {
  auto profile = std::make_shared<SiteProfile>();
  // The first layer that sets a key gives it.
  const auto pick = [&](auto member, auto& target) {
    for (const ProfileLayer* layer : layers) {
      if (layer->*member) {
        target = *(layer->*member);
        return layer;
      }
    }
    return static_cast<const ProfileLayer*>(nullptr);
  };
  RewriteOptions& options = profile->options;
  pick(&ProfileLayer::line_endings, options.line_endings);
  pick(&ProfileLayer::capitals, options.words.capitals);
  pick(&ProfileLayer::entities, options.words.entities);
  pick(&ProfileLayer::skip, options.words.skip);
  pick(&ProfileLayer::existing, options.existing);
  pick(&ProfileLayer::order, options.order);
  pick(&ProfileLayer::max, options.max);
  pick(&ProfileLayer::comment, options.comment);
  pick(&ProfileLayer::missing_tag, options.missing_tag);
  pick(&ProfileLayer::exclude_words, profile->exclude_words);
  std::string exclusion_file;
  if (pick(&ProfileLayer::exclusion_file, exclusion_file) != nullptr) {
    const std::vector<std::string> words = ReadExclusionFile(exclusion_file);
    profile->exclude_words.insert(profile->exclude_words.end(), words.begin(), words.end());
  }
  // The command line's patterns and those of the nearest file that has
  // some both apply: excluding a page only ever leaves it alone.
  for (const ProfileLayer* layer : layers) {
    if (!layer->exclude) continue;
    for (const std::string& pattern : *layer->exclude) {
      profile->exclude.push_back(pattern);
      profile->exclude_folders.push_back(Absolute(layer->folder).string());
    }
    if (layer != layers.front()) break;
  }
  for (const ProfileLayer* layer : layers) {
    if (!layer->name.empty()) profile->files.push_back(layer->name);
  }
  if (profile->exclude_words.empty()) {
    profile->exclusions = user_list_;
  } else {
    auto combined = std::make_shared<WordList>(exclusions_);
    combined->AddAll(profile->exclude_words);
    profile->exclusions = std::move(combined);
  }
  return profile;
}

}  // namespace norvane
