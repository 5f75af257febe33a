// TForm1: Norvane's main window, `Form1`.
//
// Holds the file selection (volume, directory, file, file-name edit), the
// four buttons and the exclusion memo `WortBox`, and wires them to the
// exclusion store and the keyword engine; it keeps no keyword logic of its
// own. Every control is a child whose objectName is its name, at the pixel
// position of the window's design. The handlers throw norvane::Error; the
// user's actions reach them through RunHandler, which shows the message in
// the error box. Closing the window ends the program; nothing is saved.
// A generation and saving the list run through RunBusy: the window stays
// painted and shows the busy cursor until the work is done.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <string>
#include <vector>

#include "settings/exclusion_store.h"
#include "ui/file_controls.h"
#include "ui/group_box.h"
#include "ui/speed_button.h"

namespace norvane {

class TInfoFenster;

// The file list's mask, and the text of Edit1 that means "no page chosen".
inline constexpr char kFileMask[] = "*.htm; *html";

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `store` decides where the settings file lives. Runs FormCreate; a failure
  // there is shown in the error box and the window is still built.
  explicit TForm1(ExclusionStore store, QWidget* parent = nullptr);

  // The info window InfoClick shows; it is created after this window.
  void SetInfoFenster(TInfoFenster* info_fenster) { info_fenster_ = info_fenster; }

  const ExclusionStore& store() const { return store_; }

  // The handlers of the window's events.
  void FormCreate();
  void startClick();
  void ListsaverClick();
  void InfoClick();
  void quitClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void SetAccessibleTexts();
  void SetTabOrder();
  void Connect(TSpeedButton* button, void (TForm1::*handler)());

  std::vector<std::string> MemoLinesOfWortBox() const;
  void ShowInWortBox(const std::vector<std::string>& lines);

  ExclusionStore store_;
  TInfoFenster* info_fenster_ = nullptr;

  TGroupBox* GroupBox1 = nullptr;
  TDriveComboBox* DriveComboBox1 = nullptr;
  TDirectoryListBox* DirectoryListBox1 = nullptr;
  TFileListBox* FileListBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  TGroupBox* GroupBox3 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TSpeedButton* Listsaver = nullptr;
  TSpeedButton* Info = nullptr;
  TSpeedButton* quit = nullptr;
  TGroupBox* GroupBox2 = nullptr;
  QPlainTextEdit* WortBox = nullptr;
};

}  // namespace norvane
