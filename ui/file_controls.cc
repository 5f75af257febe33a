#include "ui/file_controls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/text/text_encoding.h"
#include "ui/appearance.h"
#include "ui/application.h"

namespace norvane {
namespace {

constexpr int kItemHeight = 16;
constexpr int kIndentPerLevel = 8;
constexpr int kDepthRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;  // a directory entry's path, bytes

// Choosing a volume that is not ready (no medium) fails with this
// input/output code; it has no text of its own, so the message is
// "E/A-Fehler 21".
constexpr int kDriveNotReadyCode = 21;

const QSet<QByteArray>& PseudoFileSystems() {
  static const QSet<QByteArray> types = {
      "autofs",   "binfmt_misc", "bpf",   "cgroup",     "cgroup2",  "configfs", "debugfs",
      "devpts",   "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs", "mqueue",  "nsfs",
      "proc",     "pstore",      "rpc_pipefs", "securityfs", "sysfs", "tracefs",
  };
  return types;
}

bool UnderSystemTree(const QString& root) {
  for (const char* tree : {"/proc", "/sys", "/dev", "/run"}) {
    const QString prefix = QString::fromLatin1(tree);
    if (root == prefix || root.startsWith(prefix + QLatin1Char('/'))) return true;
  }
  return false;
}

bool IsInside(const QByteArray& directory, const QByteArray& root) {
  if (root == "/") return directory.startsWith('/');
  return directory == root || directory.startsWith(root + '/');
}

// `path` made absolute against the current directory, without "." and ".."
// parts or repeated slashes.
QByteArray CleanAbsolutePath(const QByteArray& path) {
  const QByteArray absolute = path.startsWith('/') ? path : CurrentDirectory() + '/' + path;
  // Latin-1 maps each byte to one character and back, so Qt's path cleaning
  // works on names in any encoding.
  return QDir::cleanPath(QString::fromLatin1(absolute)).toLatin1();
}

enum class EntryKind { kDirectory, kFile, kOther };

EntryKind KindOf(int directory_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return EntryKind::kDirectory;
  if (entry.d_type == DT_REG) return EntryKind::kFile;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind::kOther;
  struct stat status {};
  if (::fstatat(directory_fd, entry.d_name, &status, 0) != 0) return EntryKind::kOther;  // a dangling link
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(status.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

// Appends to `keys` what QString::compare with Qt::CaseInsensitive compares
// of `text`: each UTF-16 unit case-folded, a low surrogate after a high one
// as the folded code point of the pair. Each folded number is written as
// UTF-8 writes a code point (a high surrogate's too), whose byte order is
// the order of the numbers, so keys compared as bytes order like the texts
// compared so, each text folded once instead of in every comparison.
void AppendSortingKey(const QString& text, std::string& keys) {
  char32_t last = 0;
  for (const QChar c : text) {
    char32_t unit = c.unicode();
    if (unit < 0x80) {  // the common case, folded here without a table
      keys += static_cast<char>(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
      last = unit;
      continue;
    }
    if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last)) unit = QChar::surrogateToUcs4(last, unit);
    last = c.unicode();
    AppendCharacter(QChar::toCaseFolded(unit), Encoding::kUtf8, keys);
  }
}

// The entries of one list, gathered in the directory's order and handed out
// sorted by their shown names without regard to letter case, equal ones by
// their bytes. The keys lie in one buffer and the sort moves small slots,
// not the entries.
class SortedEntries {
 public:
  void Add(std::string_view name, QString shown) {
    const std::size_t key_start = keys_.size();
    AppendSortingKey(shown, keys_);
    const std::string_view key = std::string_view(keys_).substr(key_start);
    Slot slot{{}, key_start, key.size(), entries_.size()};
    for (std::size_t i = 0; i < kHeadBytes; ++i) {
      std::uint64_t& part = slot.head[i / 8];
      part = part << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    }
    slots_.push_back(slot);
    entries_.push_back({QByteArray(name.data(), static_cast<qsizetype>(name.size())), std::move(shown)});
  }

  QVector<DirectoryEntry> Take() {
    std::sort(slots_.begin(), slots_.end(), [this](const Slot& a, const Slot& b) {
      for (std::size_t i = 0; i < a.head.size(); ++i) {
        if (a.head[i] != b.head[i]) return a.head[i] < b.head[i];
      }
      const int order = Key(a).compare(Key(b));
      return order != 0 ? order < 0 : entries_[a.entry].name < entries_[b.entry].name;
    });
    QVector<DirectoryEntry> sorted;
    sorted.reserve(static_cast<qsizetype>(slots_.size()));
    for (const Slot& slot : slots_) sorted.push_back(std::move(entries_[slot.entry]));
    return sorted;
  }

 private:
  // An entry's key. The sort compares the heads first, the key's first 16
  // bytes as two numbers (zeros after a shorter key), so most names are
  // ordered without reading their keys; the whole keys only where the
  // heads are equal.
  static constexpr std::size_t kHeadBytes = 16;
  struct Slot {
    std::array<std::uint64_t, kHeadBytes / 8> head;
    std::size_t key_start;
    std::size_t key_size;
    std::size_t entry;
  };

  std::string_view Key(const Slot& slot) const { return std::string_view(keys_).substr(slot.key_start, slot.key_size); }

  std::string keys_;
  std::vector<Slot> slots_;
  std::vector<DirectoryEntry> entries_;
};

// A pattern that is "*" and then ASCII letters, digits and dots ("*.htm")
// as the lower-case ending a matching name has; empty for any other
// pattern. Such a letter matches only itself in either case, except k and
// s, which also match KELVIN SIGN and LONG S: a pattern with them is left
// to the wildcard.
QString AsciiEnding(const QString& pattern) {
  if (pattern.size() < 2 || pattern.front() != QLatin1Char('*')) return {};
  const QString ending = pattern.mid(1);
  const bool plain = std::all_of(ending.cbegin(), ending.cend(), [](QChar c) {
    const char16_t lower = c.toLower().unicode();
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('.')) && lower != u'k' && lower != u's';
  });
  return plain ? ending.toLower() : QString();
}

bool EndsWithIgnoringAsciiCase(const QString& name, const QString& lower_ending) {
  if (name.size() < lower_ending.size()) return false;
  const QChar* tail = name.constData() + (name.size() - lower_ending.size());
  for (qsizetype i = 0; i < lower_ending.size(); ++i) {
    char16_t c = tail[i].unicode();
    if (c >= u'A' && c <= u'Z') c += u'a' - u'A';
    if (c != lower_ending[i].unicode()) return false;
  }
  return true;
}

// Gives every row the lists' fixed item height and indents an entry by its
// depth (directory entries carry one; file entries are at depth 0).
class ListItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    indented.rect.setLeft(option.rect.left() + kIndentPerLevel * index.data(kDepthRole).toInt());
    QStyledItemDelegate::paint(painter, indented, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
  }
};

// Entering a list from the keyboard makes its current entry (the first when
// there is none) current and selected when nothing is selected, so the keys
// move on from an entry the user can see, as in any list box. A click
// selects the entry clicked instead, and coming back to the window changes
// nothing.
void SelectOnEntry(QListWidget* list, Qt::FocusReason reason) {
  if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
    return;
  }
  if (list->count() == 0 || !list->selectedItems().isEmpty()) return;
  list->setCurrentRow(std::max(list->currentRow(), 0), QItemSelectionModel::ClearAndSelect);
}

// An item for the directory list, filled before it joins the list: every
// change to an item in a list makes the list lay out all its rows again.
QListWidgetItem* NewItem(const QIcon& icon, const QString& text, const QByteArray& path, int depth) {
  auto* item = new QListWidgetItem(icon, text);
  item->setData(kPathRole, path);
  item->setData(kDepthRole, depth);
  return item;
}

void SetUpList(QListWidget* list) {
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setUniformItemSizes(true);
  list->setIconSize(QSize(16, 16));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setItemDelegate(new ListItemDelegate(list));
}

}  // namespace

QVector<Volume> MountedVolumes() {
  QVector<Volume> volumes;
  QSet<QString> roots;
  for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
    const QString root = storage.rootPath();
    if (!storage.isValid() || PseudoFileSystems().contains(storage.fileSystemType()) ||
        UnderSystemTree(root) || roots.contains(root)) {
      continue;
    }
    roots.insert(root);
    volumes.push_back({root, storage.name(), storage.isReady()});
  }
  std::sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
    const bool a_root = a.root == QLatin1String("/");
    const bool b_root = b.root == QLatin1String("/");
    if (a_root != b_root) return a_root;
    return a.root < b.root;
  });
  return volumes;
}

QByteArray CurrentDirectory() {
  const std::unique_ptr<char, void (*)(void*)> path(::getcwd(nullptr, 0), std::free);
  if (path == nullptr) throw IoError(errno);
  return QByteArray(path.get());
}

DirectoryListing ListDirectory(const QByteArray& directory, const QStringList& patterns) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.constData()), ::closedir);
  if (dir == nullptr) throw IoError(errno);
  const NameFilter filter(patterns);
  SortedEntries subdirectories;
  SortedEntries files;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    const EntryKind kind = KindOf(::dirfd(dir.get()), *entry);
    if (kind == EntryKind::kOther) continue;
    const std::string_view name(entry->d_name);
    QString shown = ShownText(name);
    if (kind == EntryKind::kDirectory) {
      subdirectories.Add(name, std::move(shown));
    } else if (filter.Matches(shown)) {
      files.Add(name, std::move(shown));
    }
  }
  if (errno != 0) throw IoError(errno);
  return {subdirectories.Take(), files.Take()};
}

NameFilter::NameFilter(const QStringList& patterns) {
  for (const QString& pattern : patterns) {
    if (QString ending = AsciiEnding(pattern); !ending.isEmpty()) {
      endings_.push_back(std::move(ending));
    } else {
      others_.push_back(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));
      others_.back().optimize();
    }
  }
}

bool NameFilter::Matches(const QString& name) const {
  return std::any_of(endings_.begin(), endings_.end(),
                     [&name](const QString& ending) { return EndsWithIgnoringAsciiCase(name, ending); }) ||
         std::any_of(others_.begin(), others_.end(),
                     [&name](const QRegularExpression& other) { return other.match(name).hasMatch(); });
}

QStringList MaskPatterns(const QString& mask) {
  QStringList patterns;
  for (const QString& pattern : mask.split(QLatin1Char(';'))) {
    const QString trimmed = pattern.trimmed();
    if (!trimmed.isEmpty()) patterns.push_back(trimmed);
  }
  return patterns;
}

// --- TDirectoryListBox

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  SetUpList(this);
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OpenItem(item); });
}

void TDirectoryListBox::SetDirectory(const QByteArray& path) {
  const QByteArray directory = CleanAbsolutePath(path);
  DirectoryListing listing =
      ListDirectory(directory, file_list_ != nullptr ? MaskPatterns(file_list_->mask()) : QStringList());
  const QVector<DirectoryEntry>& subdirectories = listing.subdirectories;
  if (file_list_ != nullptr) file_list_->ShowDirectory(directory, std::move(listing.files));
  directory_ = directory;

  clear();
  static const QIcon open_icon = GlyphIcon(QStringLiteral(":/norvane/folder_open.xpm"));
  static const QIcon closed_icon = GlyphIcon(QStringLiteral(":/norvane/folder_closed.xpm"));
  auto add = [this](const QIcon& icon, const QString& text, const QByteArray& item_path, int depth) {
    insertItem(count(), NewItem(icon, text, item_path, depth));
  };
  add(open_icon, QStringLiteral("/"), "/", 0);
  QByteArray walked;
  int depth = 0;
  for (const QByteArray& part : directory.split('/')) {
    if (part.isEmpty()) continue;
    walked += '/' + part;
    add(open_icon, ShownText(part.toStdString()), walked, ++depth);
  }
  setCurrentRow(count() - 1);
  const QByteArray prefix = directory == "/" ? directory : directory + '/';
  for (const DirectoryEntry& subdirectory : subdirectories) {
    add(closed_icon, subdirectory.shown, prefix + subdirectory.name, depth + 1);
  }
  emit directoryChanged(directory_);
}

void TDirectoryListBox::SetStartDirectory() {
  const QByteArray current = CurrentDirectory();
  std::string reason;
  try {
    SetDirectory(current);
    return;
  } catch (const Error& error) {
    reason = error.what();
  }
  // A window started where its user may not look (in a folder of another
  // user's, say) is still usable in a folder that is the user's own.
  for (const QByteArray& fallback : {qgetenv("HOME"), QByteArray("/")}) {
    if (fallback.isEmpty()) continue;
    try {
      SetDirectory(fallback);
      break;
    } catch (const Error&) {
      // then the next one
    }
  }
  throw Error("Verzeichnis " + current.toStdString() + " kann nicht gelesen werden: " + reason);
}

void TDirectoryListBox::focusInEvent(QFocusEvent* event) {
  QListWidget::focusInEvent(event);
  SelectOnEntry(this, event->reason());
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() != nullptr) {
    OpenItem(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::OpenItem(QListWidgetItem* item) {
  const QByteArray path = item->data(kPathRole).toByteArray();
  RunHandler([this, &path] { SetDirectory(path); });
}

// --- TFileListBox

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
  SetUpList(this);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
}

void TFileListBox::ShowDirectory(const QByteArray& path, QVector<DirectoryEntry> files) {
  if (::chdir(path.constData()) != 0) throw IoError(errno);
  directory_ = path;
  clear();
  // All rows in one insertion; each row's bytes are its entry in files_.
  QStringList shown;
  shown.reserve(files.size());
  for (const DirectoryEntry& file : files) shown.push_back(file.shown);
  files_ = std::move(files);
  addItems(shown);
  picked_ = {};
  if (file_edit_ != nullptr) file_edit_->setText(mask_);
}

QByteArray TFileListBox::FileNameFor(const QString& text) const {
  if (!picked_.name.isEmpty() && text == picked_.shown) return picked_.name;
  return QFile::encodeName(text);
}

void TFileListBox::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
      reason == Qt::BacktabFocusReason) {
    emit entered();
  }
  QListWidget::focusInEvent(event);
  SelectOnEntry(this, reason);
}

void TFileListBox::SelectionChanged() {
  const QList<QListWidgetItem*> selected = selectedItems();
  if (selected.isEmpty() || file_edit_ == nullptr) return;
  picked_ = files_[row(selected.first())];
  file_edit_->setText(picked_.shown);
  file_edit_->selectAll();
}

// --- TDriveComboBox

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
  SetVolumes(MountedVolumes());
  connect(this, &QComboBox::activated, this, [this](int index) {
    RunHandler([this, index] { Choose(index); });
  });
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dir_list) {
  dir_list_ = dir_list;
  connect(dir_list_, &TDirectoryListBox::directoryChanged, this,
          [this](const QByteArray& directory) { DirectoryShown(directory); });
}

void TDriveComboBox::SetVolumes(QVector<Volume> volumes) {
  volumes_ = std::move(volumes);
  clear();
  for (const Volume& volume : volumes_) {
    addItem(volume.label.isEmpty() ? volume.root : volume.root + QStringLiteral(" [") + volume.label + QLatin1Char(']'));
  }
  shown_index_ = -1;
  if (dir_list_ != nullptr && !dir_list_->directory().isEmpty()) DirectoryShown(dir_list_->directory());
}

void TDriveComboBox::DirectoryShown(const QByteArray& directory) {
  shown_index_ = VolumeIndexOf(directory);
  if (shown_index_ < 0) return;
  last_directory_[volumes_[shown_index_].root] = directory;
  setCurrentIndex(shown_index_);
}

void TDriveComboBox::Choose(int index) {
  if (index < 0 || index >= volumes_.size() || index == shown_index_ || dir_list_ == nullptr) return;
  const Volume& volume = volumes_[index];
  if (!volume.ready) throw Error("E/A-Fehler " + std::to_string(kDriveNotReadyCode));
  dir_list_->SetDirectory(last_directory_.value(volume.root, QFile::encodeName(volume.root)));
}

int TDriveComboBox::VolumeIndexOf(const QByteArray& directory) const {
  int best = -1;
  for (int i = 0; i < volumes_.size(); ++i) {
    if (IsInside(directory, QFile::encodeName(volumes_[i].root)) &&
        (best < 0 || volumes_[i].root.size() > volumes_[best].root.size())) {
      best = i;
    }
  }
  return best;
}

}  // namespace norvane
