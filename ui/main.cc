#include "ui/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QTextDocument>

#include "engine/update/update_batch.h"
#include "ui/appearance.h"
#include "ui/application.h"
#include "ui/busy.h"
#include "ui/info.h"

namespace norvane {
namespace {

constexpr QSize kClientSize(344, 317);
constexpr QPoint kPosition(227, 107);

template <typename Widget>
Widget* Place(Widget* widget, const char* name, const QRect& geometry) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

TGroupBox* Frame(QWidget* parent, const char* name, const char* caption, const QRect& geometry) {
  return Place(new TGroupBox(QString::fromUtf8(caption), parent), name, geometry);
}

}  // namespace

TForm1::TForm1(ExclusionStore store, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      store_(std::move(store)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setFont(FormFont());
  setFixedSize(kClientSize);
  // At the designed position when the window fits on the screen there, else
  // just inside the screen; once the window manager's frame is known it is
  // placed again with the frame counted.
  move(PlacedOnScreen(QRect(kPosition, kClientSize)));
  WhenFramed(this, [this](QSize frame) { move(PlacedOnScreen(QRect(kPosition, kClientSize + frame))); });
  BuildControls();
  SetAccessibleTexts();
  SetTabOrder();
  // All three file controls start on the process's current directory.
  RunHandler([this] { DirectoryListBox1->SetStartDirectory(); });
  DriveComboBox1->setFocus();
  RunHandler([this] { FormCreate(); });
}

void TForm1::BuildControls() {
  // The frames come first so that the controls lying on them are drawn on top.
  GroupBox1 = Frame(this, "GroupBox1", "Datei Auswahl", {8, 4, 325, 173});
  GroupBox3 = Frame(this, "GroupBox3", "Kontrollen", {8, 184, 165, 129});
  GroupBox2 = Frame(this, "GroupBox2", "Ausschlußliste", {176, 184, 157, 129});

  DriveComboBox1 = Place(new TDriveComboBox(this), "DriveComboBox1", {20, 24, 153, 19});
  DirectoryListBox1 = Place(new TDirectoryListBox(this), "DirectoryListBox1", {20, 48, 153, 93});
  FileListBox1 = Place(new TFileListBox(this), "FileListBox1", {176, 24, 141, 117});
  Edit1 = Place(new QLineEdit(QString::fromLatin1(kFileMask), this), "Edit1", {20, 144, 297, 21});

  FileListBox1->SetMask(QString::fromLatin1(kFileMask));
  FileListBox1->SetFileEdit(Edit1);
  FileListBox1->setToolTip(
      QStringLiteral("Tip: Ein Doppelklick auf den Dateinamen erzeugt ebenfalls die Keywords!"));
  DirectoryListBox1->SetFileList(FileListBox1);
  DriveComboBox1->SetDirList(DirectoryListBox1);

  SpeedButton1 = Place(new TSpeedButton(QStringLiteral("&Keywords generieren"),
                                        QStringLiteral(":/norvane/generate.xpm"), GroupBox3),
                       "SpeedButton1", {8, 20, 133, 22});
  Listsaver = Place(new TSpeedButton(QStringLiteral("&Ausschlußliste speichern"),
                                     QStringLiteral(":/norvane/save.xpm"), GroupBox3),
                    "Listsaver", {8, 44, 149, 22});
  Info = Place(new TSpeedButton(QStringLiteral("&Informationen"), QStringLiteral(":/norvane/info.xpm"),
                                GroupBox3),
               "Info", {8, 68, 97, 22});
  quit = Place(new TSpeedButton(QStringLiteral("&Programm beenden"), QStringLiteral(":/norvane/quit.xpm"),
                                GroupBox3),
               "quit", {8, 92, 125, 22});

  const int smallest_pixels = QFontInfo(InfoTextFont()).pixelSize();
  for (TSpeedButton* button : {SpeedButton1, Listsaver, Info, quit}) button->FitCaption(smallest_pixels);

  WortBox = Place(new QPlainTextEdit(this), "WortBox", {188, 204, 129, 101});
  WortBox->setLineWrapMode(QPlainTextEdit::NoWrap);
  WortBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  WortBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab leaves the memo instead of typing a tab character.
  WortBox->setTabChangesFocus(true);
  WortBox->setToolTip(QStringLiteral(
      "Tragen Sie hier die Wörter ein, die nicht als Keywords benutzt werden sollen"));
  ShowInWortBox(DefaultExclusionWords());

  Connect(SpeedButton1, &TForm1::startClick);
  Connect(Listsaver, &TForm1::ListsaverClick);
  Connect(Info, &TForm1::InfoClick);
  Connect(quit, &TForm1::quitClick);
  connect(FileListBox1, &QListWidget::itemDoubleClicked, this,
          [this] { RunHandler([this] { startClick(); }); });
  connect(FileListBox1, &TFileListBox::entered, this, [this] { RunHandler([this] { startClick(); }); });
}

// A screen reader names each list and field by its caption or, where it has
// none of its own, by the frame it lies in, and reads its hint.
void TForm1::SetAccessibleTexts() {
  DirectoryListBox1->setAccessibleName(QStringLiteral("Verzeichnisse"));
  DirectoryListBox1->setAccessibleDescription(
      QStringLiteral("Datei Auswahl: Ein Doppelklick oder die Eingabetaste öffnet das Verzeichnis"));
  FileListBox1->setAccessibleName(QStringLiteral("Dateien"));
  FileListBox1->setAccessibleDescription(FileListBox1->toolTip());
  Edit1->setAccessibleName(QStringLiteral("Dateiname"));
  Edit1->setAccessibleDescription(
      QStringLiteral("Datei Auswahl: Name oder Pfad der Seite, deren Keywords erzeugt werden"));
  WortBox->setAccessibleName(GroupBox2->title());
  WortBox->setAccessibleDescription(WortBox->toolTip());
}

void TForm1::SetTabOrder() {
  // Group boxes and speed buttons take no focus, so the chain holds the
  // focusable controls only.
  QWidget::setTabOrder(DriveComboBox1, DirectoryListBox1);
  QWidget::setTabOrder(DirectoryListBox1, FileListBox1);
  QWidget::setTabOrder(FileListBox1, Edit1);
  QWidget::setTabOrder(Edit1, WortBox);
}

void TForm1::Connect(TSpeedButton* button, void (TForm1::*handler)()) {
  connect(button, &QAbstractButton::clicked, this, [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

std::vector<std::string> TForm1::MemoLinesOfWortBox() const {
  // The raw text keeps every character as typed (toPlainText would turn
  // non-breaking spaces into blanks); its paragraph separators are the lines.
  QString text = WortBox->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return MemoLines(text.toStdString());
}

void TForm1::ShowInWortBox(const std::vector<std::string>& lines) {
  WortBox->setPlainText(QString::fromStdString(MemoText(lines)));
}

void TForm1::FormCreate() {
  if (const auto lines = store_.Load()) ShowInWortBox(*lines);
}

void TForm1::startClick() {
  store_.Refresh(MemoLinesOfWortBox());
  const QString text = Edit1->text();
  if (text == QLatin1String(kFileMask)) return;
  const std::string file_name = FileListBox1->FileNameFor(text).toStdString();
  RunBusy([this, &file_name] { UpdateKeywordLine(file_name, store_.exclusions()); });
}

void TForm1::ListsaverClick() {
  const std::vector<std::string> memo_lines = MemoLinesOfWortBox();
  std::vector<std::string> stored;
  RunBusy([this, &memo_lines, &stored] { stored = store_.Save(memo_lines); });
  ShowInWortBox(stored);
}

void TForm1::InfoClick() {
  if (info_fenster_ != nullptr) info_fenster_->ShowInFront();
}

void TForm1::quitClick() { QCoreApplication::exit(0); }

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::exit(0);
}

}  // namespace norvane
