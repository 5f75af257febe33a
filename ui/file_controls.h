// The three linked file-selection controls of the main window, on Qt:
// a volume selector, a directory list and a file list.
//
// The links run one way: choosing a volume moves the directory list, opening
// a directory moves the file list, and the file list writes into its file-name
// edit. A change of directory is all-or-nothing: the new directory is read and
// entered before any control shows it, so a directory that cannot be read or
// entered fails with its input/output message (norvane::Error) and every list
// and the process's current directory stay where they were. The controls
// throw to their caller; the user's own actions run through RunHandler.
//
// Paths and names are the file system's bytes (QByteArray), whatever their
// encoding; each list item shows its name decoded (ShownText) and keeps the
// bytes, so every entry can be shown, opened and processed.
//
// Entering either list from the keyboard selects its current entry (the
// first when there is none) if nothing is selected, so the arrow keys move on
// from an entry the user sees.
#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QVector>

namespace norvane {

class TFileListBox;

// One entry of a directory: its name as the file system holds it, and that
// name as the lists show it.
struct DirectoryEntry {
  QByteArray name;
  QString shown;
};

// The process's current directory. Throws IoError when it cannot be read.
QByteArray CurrentDirectory();

// One entry of the volume selector.
struct Volume {
  QString root;   // mount path, "/" for the root file system
  QString label;  // volume label, may be empty
  bool ready = true;
};

// The mounted volumes worth offering: the root file system first, then the
// others by mount path, without pseudo file systems (proc, sysfs, cgroup, ...).
QVector<Volume> MountedVolumes();

// The patterns of a file mask, made once for many file names. A name
// matches when one of the patterns does, as QDir::match reads them:
// wildcards ("*" any run of characters, "?" one, "[...]" one of a set)
// on the whole name, letter case ignored.
class NameFilter {
 public:
  explicit NameFilter(const QStringList& patterns);
  bool Matches(const QString& name) const;

 private:
  QStringList endings_;                 // of the patterns "*" + letters, digits, dots; lower case
  QVector<QRegularExpression> others_;  // every other pattern
};

// What the lists show of a directory: its subdirectories and its files
// that match one of `patterns` (wildcards on the shown name, letter case
// ignored), from one reading of it. A link counts as what it points to,
// hidden entries (names starting with ".") are left out, and the entries
// are sorted by their shown names without regard to letter case. Throws
// IoError when the directory cannot be read.
struct DirectoryListing {
  QVector<DirectoryEntry> subdirectories;
  QVector<DirectoryEntry> files;
};
DirectoryListing ListDirectory(const QByteArray& directory, const QStringList& patterns);

// The patterns of a mask such as "*.htm; *html": split at ";", each trimmed.
QStringList MaskPatterns(const QString& mask);

class TDirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  void SetFileList(TFileListBox* file_list) { file_list_ = file_list; }
  // The directory shown, absolute and without "." or ".." parts.
  const QByteArray& directory() const { return directory_; }

  // Moves the list (and its file list) to `path` (relative to the current
  // directory unless absolute). Throws, changing nothing, when the directory
  // cannot be read or entered.
  void SetDirectory(const QByteArray& path);

  // Moves the list (and its file list) to the process's current directory,
  // as at start-up. When that cannot be read, the lists start in the user's
  // home folder (else in "/") and the failure is thrown after, naming the
  // folder: "Verzeichnis <name> kann nicht gelesen werden: <reason>".
  void SetStartDirectory();

 signals:
  void directoryChanged(const QByteArray& directory);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpenItem(QListWidgetItem* item);

  TFileListBox* file_list_ = nullptr;
  QByteArray directory_;
};

class TFileListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TFileListBox(QWidget* parent = nullptr);

  void SetFileEdit(QLineEdit* edit) { file_edit_ = edit; }
  void SetMask(const QString& mask) { mask_ = mask; }
  const QString& mask() const { return mask_; }
  const QByteArray& directory() const { return directory_; }

  // Makes `path` the process's current directory, shows `files` (its files
  // that match the mask, as ListDirectory gives them) with none selected
  // and writes the mask into the file-name edit. Throws, changing nothing,
  // when the directory cannot be entered.
  void ShowDirectory(const QByteArray& path, QVector<DirectoryEntry> files);

  // The file name the edit's `text` stands for: while the edit still shows
  // the name this list last wrote into it, that file's own bytes; otherwise
  // (a typed or changed name) `text` encoded as file names are, in UTF-8.
  QByteArray FileNameFor(const QString& text) const;

 signals:
  // The list received the input focus by click, Tab or Shift+Tab, before a
  // click selects anything; not when its window becomes active again.
  void entered();

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  void SelectionChanged();

  QLineEdit* file_edit_ = nullptr;
  QString mask_;
  QByteArray directory_;
  QVector<DirectoryEntry> files_;  // the list's rows
  DirectoryEntry picked_;          // the file last written into the edit
};

class TDriveComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TDriveComboBox(QWidget* parent = nullptr);

  void SetDirList(TDirectoryListBox* dir_list);
  // Replaces the volumes offered (MountedVolumes() at construction).
  void SetVolumes(QVector<Volume> volumes);
  const QVector<Volume>& volumes() const { return volumes_; }

  // Shows the volume holding `directory` and remembers it as the directory
  // last shown there. Called by the directory list on every change.
  void DirectoryShown(const QByteArray& directory);

 private:
  // The user chose entry `index`: the directory list moves to the directory
  // last shown on that volume, else to its root. Throws "E/A-Fehler 21" for a
  // volume that is not ready; the selector then shows it while the lists
  // stay.
  void Choose(int index);
  int VolumeIndexOf(const QByteArray& directory) const;

  TDirectoryListBox* dir_list_ = nullptr;
  QVector<Volume> volumes_;
  QMap<QString, QByteArray> last_directory_;  // volume root -> directory
  int shown_index_ = -1;
};

}  // namespace norvane
