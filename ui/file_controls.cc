#include "ui/file_controls.h"

#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSet>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/error.h"
#include "ui/appearance.h"
#include "ui/application.h"

namespace norvane {
namespace {

constexpr int kItemHeight = 16;
constexpr int kIndentPerLevel = 8;
constexpr int kDepthRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;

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

bool IsInside(const QString& directory, const QString& root) {
  if (root == QLatin1String("/")) return directory.startsWith(QLatin1Char('/'));
  return directory == root || directory.startsWith(root + QLatin1Char('/'));
}

// Fails with the input/output message when `directory` cannot be listed.
void CheckReadable(const QString& directory) {
  DIR* dir = ::opendir(QFile::encodeName(directory).constData());
  if (dir == nullptr) throw IoError(errno);
  ::closedir(dir);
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

QStringList SubdirectoryNames(const QString& directory) {
  CheckReadable(directory);
  return QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QStringList MatchingFileNames(const QString& directory, const QStringList& patterns) {
  CheckReadable(directory);
  // Without QDir::CaseSensitive the patterns ignore letter case; QDir lists
  // a name once even when several patterns match it.
  return QDir(directory).entryList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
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

void TDirectoryListBox::SetDirectory(const QString& path) {
  const QString directory = QDir::cleanPath(QDir(path).absolutePath());
  const QStringList subdirectories = SubdirectoryNames(directory);
  if (file_list_ != nullptr) file_list_->SetDirectory(directory);
  directory_ = directory;

  clear();
  static const QIcon open_icon = GlyphIcon(QStringLiteral(":/norvane/folder_open.xpm"));
  static const QIcon closed_icon = GlyphIcon(QStringLiteral(":/norvane/folder_closed.xpm"));
  auto add = [this](const QIcon& icon, const QString& text, const QString& item_path, int depth) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kDepthRole, depth);
    item->setData(kPathRole, item_path);
  };
  add(open_icon, QStringLiteral("/"), QStringLiteral("/"), 0);
  QString walked;
  int depth = 0;
  for (const QString& part : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    walked += QLatin1Char('/') + part;
    add(open_icon, part, walked, ++depth);
  }
  setCurrentRow(count() - 1);
  const QString prefix = directory == QLatin1String("/") ? directory : directory + QLatin1Char('/');
  for (const QString& name : subdirectories) add(closed_icon, name, prefix + name, depth + 1);
  emit directoryChanged(directory_);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() != nullptr) {
    OpenItem(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::OpenItem(QListWidgetItem* item) {
  const QString path = item->data(kPathRole).toString();
  RunHandler([this, &path] { SetDirectory(path); });
}

// --- TFileListBox

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
  SetUpList(this);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
}

void TFileListBox::SetDirectory(const QString& path) {
  const QStringList names = MatchingFileNames(path, MaskPatterns(mask_));
  if (::chdir(QFile::encodeName(path).constData()) != 0) throw IoError(errno);
  directory_ = path;
  clear();
  addItems(names);
  if (file_edit_ != nullptr) file_edit_->setText(mask_);
}

void TFileListBox::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
      reason == Qt::BacktabFocusReason) {
    emit entered();
  }
  QListWidget::focusInEvent(event);
}

void TFileListBox::SelectionChanged() {
  const QList<QListWidgetItem*> selected = selectedItems();
  if (selected.isEmpty() || file_edit_ == nullptr) return;
  file_edit_->setText(selected.first()->text());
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
          [this](const QString& directory) { DirectoryShown(directory); });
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

void TDriveComboBox::DirectoryShown(const QString& directory) {
  shown_index_ = VolumeIndexOf(directory);
  if (shown_index_ < 0) return;
  last_directory_[volumes_[shown_index_].root] = directory;
  setCurrentIndex(shown_index_);
}

void TDriveComboBox::Choose(int index) {
  if (index < 0 || index >= volumes_.size() || index == shown_index_ || dir_list_ == nullptr) return;
  const Volume& volume = volumes_[index];
  if (!volume.ready) throw Error("E/A-Fehler " + std::to_string(kDriveNotReadyCode));
  dir_list_->SetDirectory(last_directory_.value(volume.root, volume.root));
}

int TDriveComboBox::VolumeIndexOf(const QString& directory) const {
  int best = -1;
  for (int i = 0; i < volumes_.size(); ++i) {
    if (IsInside(directory, volumes_[i].root) &&
        (best < 0 || volumes_[i].root.size() > volumes_[best].root.size())) {
      best = i;
    }
  }
  return best;
}

}  // namespace norvane
