// Drives the real main window: generation by button, access key, double-click
// and entering the file list; the file selection chain; saving the exclusion
// list; the window's layout and tab order.
#include <QAccessible>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/ui/ui_test.h"
#include "ui/appearance.h"
#include "ui/file_controls.h"
#include "ui/info.h"
#include "ui/speed_button.h"

using norvane::TDirectoryListBox;
using norvane::TDriveComboBox;
using norvane::TFileListBox;
using norvane::TForm1;
using norvane::testing::Child;
using norvane::testing::WindowFixture;

namespace {

// The keywords line is the second one, index 1 after a split at '\n', and its content is empty.
// The body has four capitalised words and the lower-case "sucht", so a test can tell which words
// are taken.
const QByteArray kPage =
    "<html><head>\r\n<meta name=\"keywords\" content=\"\">\r\n</head>\r\n"
    "<body>Hallo Welt, Norvane sucht Keywords</body></html>\r\n";
// Has no keywords line to fill in; generating from it ends in an error and leaves the page as it
// is.
const QByteArray kPageWithoutKeywordsLine = "<html><body>Hallo Welt</body></html>\r\n";

QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Splitting text that ends in a newline gives an empty last piece, which is dropped: "a\nb\n"
// becomes a and b. Just one is dropped, so empty lines elsewhere are kept, and an empty memo gives
// an empty list.
QStringList MemoLinesOf(const QPlainTextEdit* memo) {
  QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// A double-click as the window system delivers it: press, release, then a
// second press that Qt turns into a double-click, and its release.
void DoubleClick(QWidget* widget, QPoint where = {}) {
  // QPoint::isNull is true for (0, 0), so the default argument means the centre, and the top left
  // corner itself cannot be asked for.
  if (where.isNull()) where = widget->rect().center();
  // The events go to the native window and Qt finds the widget under the point itself, so the
  // position is mapped to window coordinates. The window has to be shown already, since
  // windowHandle() is null before it has a native window.
  QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, widget->mapTo(widget->window(), where));
}

// Clicks the first entry with exactly this text; entries that look alike have to be reached by row
// instead. A failed check returns from this helper alone, so the calling test runs on, marked as
// failed.
void ClickItem(QListWidget* list, const QString& text, bool twice = false) {
  const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(!items.isEmpty(), qPrintable(text));
  // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport and not
  // to the list itself.
  const QPoint where = list->visualItemRect(items.first()).center();
  if (twice) {
    DoubleClick(list->viewport(), where);
  } else {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
  }
}

// In a window that is not active yet, setFocus merely notes the widget, and the focus comes with
// activation. Waiting here keeps the following key or click from arriving before that.
void FocusAndWait(QWidget* widget) {
  widget->setFocus(Qt::OtherFocusReason);
  QTRY_VERIFY(widget->hasFocus());
}

// While it lives, the calling thread meets permission bits as every user
// does, also as root: it lowers the effective capabilities that let root
// read and enter any directory (capabilities are a thread's own).
class PermissionBitsBind {
 public:
  // Reads the thread's capability sets, clears two effective bits in a copy and sets the copy. For
  // a user without these capabilities the bits are clear already and nothing changes.
  PermissionBitsBind() {
    ::syscall(SYS_capget, &header_, saved_);
    // Both halves are copied, so everything but the two bits stays as it was. The permitted set in
    // particular is kept, since without it the destructor could not raise the bits again.
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so their bits are in the first of the two 32-bit
    // halves.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  // Puts back the sets read in the constructor. It has to run on the same thread, as the
  // capabilities of the thread making the call are the ones set.
  ~PermissionBitsBind() { ::syscall(SYS_capset, &header_, saved_); }
  // A copy would restore the saved sets a second time, at the end of its own life.
  PermissionBitsBind(const PermissionBitsBind&) = delete;
  PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

 private:
  // Process id 0 stands for the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // This version of the interface reads and writes two structures, 64 capability bits in all, so a
  // single one would be overrun.
  __user_cap_data_struct saved_[2] = {};
};

}  // namespace

// Each test gets a fresh fixture with its own pages folder and opens the form as a local variable,
// so the form is gone before cleanup() resets the fixture. Most actions are real mouse and key
// events; their effects are read from the page files, from the errors the fixture collected and
// from the controls found by name.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fixture_ = std::make_unique<WindowFixture>(); }
  void cleanup() { fixture_.reset(); }

  void startsOnCurrentDirectoryWithMaskAndDefaults() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    auto form = fixture_->OpenForm();
    QCOMPARE(Child<TDirectoryListBox>(form.get(), "DirectoryListBox1")->directory(), QFile::encodeName(fixture_->Pages()));
    QCOMPARE(Child<TFileListBox>(form.get(), "FileListBox1")->directory(), QFile::encodeName(fixture_->Pages()));
    QCOMPARE(QDir::currentPath(), fixture_->Pages());
    QCOMPARE(Child<QLineEdit>(form.get(), "Edit1")->text(), QStringLiteral("*.htm; *html"));
    // The focus comes with the window's activation, which may be later than OpenForm's return.
    QTRY_VERIFY(Child<TDriveComboBox>(form.get(), "DriveComboBox1")->hasFocus());

    QStringList defaults;
    // With no settings file present the memo shows the built-in words, in their built-in order.
    for (const std::string& word : norvane::DefaultExclusionWords()) defaults << QString::fromStdString(word);
    QCOMPARE(defaults.size(), 95);
    QCOMPARE(MemoLinesOf(Child<QPlainTextEdit>(form.get(), "WortBox")), defaults);
    QVERIFY(fixture_->errors().isEmpty());
    // Starting must not write anything: no settings file appears, and the page keeps its bytes.
    QVERIFY(!QFile::exists(fixture_->SettingsPath()));
    QCOMPARE(fixture_->ReadPage(QStringLiteral("seite.htm")), kPage);
  }

  // Started in a folder the user may enter but not read, the window names
  // the folder and starts in the user's home folder instead.
  void startsInTheHomeFolderWhenTheCurrentDirectoryCannotBeRead() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    const QString locked = fixture_->PagePath(QStringLiteral("gesperrt"));
    QVERIFY(QDir().mkdir(locked));
    // HOME is kept to be put back below, before the first comparison, so a failing check cannot
    // leave later tests with the changed value.
    const QByteArray home = qgetenv("HOME");
    // With the pages folder as home, the fallback can be told from the locked folder, and it has a
    // page to list.
    qputenv("HOME", QFile::encodeName(fixture_->Pages()));
    ::chmod(QFile::encodeName(locked).constData(), 0111);
    // Declared outside the block, so the form outlives the lowered capabilities and is examined
    // with the usual ones.
    std::unique_ptr<TForm1> form;
    {
      // Root would read the folder in spite of its mode 0111. That mode still lets a process
      // enter, so setCurrent below works and the trouble starts with listing.
      const PermissionBitsBind bind;
      QDir::setCurrent(locked);
      // The constructor does the listing, so it has to run while the capabilities are lowered and
      // the locked folder is current.
      form = std::make_unique<TForm1>(fixture_->Store());
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    qputenv("HOME", home);
    QCOMPARE(fixture_->errors(),
             QStringList{QStringLiteral("Verzeichnis %1 kann nicht gelesen werden: Dateizugriff verweigert.").arg(locked)});
    QCOMPARE(Child<TDirectoryListBox>(form.get(), "DirectoryListBox1")->directory(), QFile::encodeName(fixture_->Pages()));
    // The locked folder itself is no page, so seite.htm is the one entry.
    QCOMPARE(Texts(Child<TFileListBox>(form.get(), "FileListBox1")), QStringList{QStringLiteral("seite.htm")});
    QCOMPARE(QDir::currentPath(), fixture_->Pages());
  }

  void generateButton_data() {
    QTest::addColumn<QString>("edit");  // "%1" stands for the pages folder
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("error");

    // The initial mask is the one text treated as "no file chosen": no error and no change. Any
    // other mask, as in the row "*.htm" below, is taken as the name of a file.
    QTest::newRow("mask does nothing") << QStringLiteral("*.htm; *html") << kPage << false << QString();
    QTest::newRow("page name") << QStringLiteral("seite.htm") << kPage << true << QString();
    QTest::newRow("typed path") << QStringLiteral("%1/seite.htm") << kPage << true << QString();
    // The message has two blanks in a row, because the empty name is put between them.
    QTest::newRow("emptied edit") << QString() << kPage << false
                                  << QStringLiteral("Datei  kann nicht geöffnet werden.");
    QTest::newRow("other mask is a file name")
        << QStringLiteral("*.htm") << kPage << false << QStringLiteral("Datei *.htm kann nicht geöffnet werden.");
    // The missing line is reported as list index -1, and the page is not written.
    QTest::newRow("no keywords line") << QStringLiteral("seite.htm") << kPageWithoutKeywordsLine << false
                                      << QStringLiteral("Der Index der Liste überschreitet das Maximum (-1)");
  }

  void generateButton() {
    QFETCH(QString, edit);
    QFETCH(QByteArray, page);
    QFETCH(bool, changed);
    QFETCH(QString, error);
    fixture_->WritePage(QStringLiteral("seite.htm"), page);
    auto form = fixture_->OpenForm();
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    // QString::arg warns when there is no place marker, so it is called just for the row that has
    // one.
    edit1->setText(edit.contains(QLatin1String("%1")) ? edit.arg(fixture_->Pages()) : edit);
    FocusAndWait(edit1);

    QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);

    // Checks both directions: the page must differ where a change is expected and be the same byte
    // for byte where not.
    QCOMPARE(fixture_->ReadPage(QStringLiteral("seite.htm")) != page, changed);
    QCOMPARE(fixture_->errors(), error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY2(edit1->hasFocus(), "a speed button never takes the focus");
  }

  void generatedPageHoldsTheNewKeywords() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    auto form = fixture_->OpenForm();
    Child<QLineEdit>(form.get(), "Edit1")->setText(QStringLiteral("seite.htm"));
    QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);
    const QByteArray page = fixture_->ReadPage(QStringLiteral("seite.htm"));
    QVERIFY2(page.contains("Hallo") && page.contains("Keywords") && page.contains("Norvane") &&
                 page.contains("Welt"),
             page.constData());
    QVERIFY2(!page.contains("content=\"Sucht"), "lower-case words are no keywords");
  }

  void memoEditsTakeEffectWithoutSaving() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    auto form = fixture_->OpenForm();
    // Written in other cases than the page's "Hallo" and "Welt", so both being left out shows that
    // exclusion ignores case.
    Child<QPlainTextEdit>(form.get(), "WortBox")->setPlainText(QStringLiteral("hallo\nWELT\n"));
    Child<QLineEdit>(form.get(), "Edit1")->setText(QStringLiteral("seite.htm"));
    QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);
    // Looks at the keywords line alone, since the body holds the excluded words in any case.
    const QByteArray line = fixture_->ReadPage(QStringLiteral("seite.htm")).split('\n').at(1);
    QVERIFY2(line.contains("Norvane") && !line.contains("Hallo") && !line.contains("Welt"), line.constData());
    // The memo keeps the typed order and spelling; sorting belongs to saving, which has not
    // happened.
    QCOMPARE(MemoLinesOf(Child<QPlainTextEdit>(form.get(), "WortBox")),
             (QStringList{QStringLiteral("hallo"), QStringLiteral("WELT")}));
    QVERIFY(!QFile::exists(fixture_->SettingsPath()));
  }

  void accessKeyGenerates() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    edit1->setText(QStringLiteral("seite.htm"));
    FocusAndWait(edit1);
    // Alt+K is the access key of "&Keywords generieren". It is sent to the edit to show that it
    // works from a field and leaves the focus there.
    QTest::keyClick(edit1, Qt::Key_K, Qt::AltModifier);
    QVERIFY(fixture_->ReadPage(QStringLiteral("seite.htm")) != kPage);
    QVERIFY(fixture_->errors().isEmpty());
    QVERIFY(edit1->hasFocus());
  }

  // The second press reaches the button as a double-click event and still has to count as a click.
  // Edit1 holds the mask here, so both clicks generate nothing.
  void buttonDoubleClickCountsAsTwoClicks() {
    auto form = fixture_->OpenForm();
    auto* button = Child<QToolButton>(form.get(), "SpeedButton1");
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    DoubleClick(button);
    QCOMPARE(clicks.count(), 2);
  }

  void doubleClickInUnfocusedFileListGenerates() {
    fixture_->WritePage(QStringLiteral("seite.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    // The first click enters the list while Edit1 holds the mask, which generates nothing, and
    // selects the file, which writes its name. The double-click then finds that name and
    // generates.
    ClickItem(files, QStringLiteral("seite.htm"), /*twice=*/true);
    QVERIFY(fixture_->ReadPage(QStringLiteral("seite.htm")) != kPage);
    QCOMPARE(Child<QLineEdit>(form.get(), "Edit1")->text(), QStringLiteral("seite.htm"));
    QVERIFY(fixture_->errors().isEmpty());
  }

  // Three ways to give the list the focus: by mouse, by Tab from the control before it, and by
  // Shift+Tab from the one after it.
  void enteringFileListGeneratesWithEarlierName_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("click") << QStringLiteral("click");
    QTest::newRow("Tab") << QStringLiteral("tab");
    QTest::newRow("Shift+Tab") << QStringLiteral("backtab");
  }

  // Entering the list generates at once, with the name Edit1 holds at that moment. With a click
  // this comes before the clicked file's name is written: a.htm is processed, and Edit1 then shows
  // b.htm, whose page stays as it was.
  void enteringFileListGeneratesWithEarlierName() {
    QFETCH(QString, way);
    fixture_->WritePage(QStringLiteral("a.htm"), kPage);
    fixture_->WritePage(QStringLiteral("b.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    edit1->setText(QStringLiteral("a.htm"));

    if (way == QLatin1String("click")) {
      // The focus has to be outside the list first, otherwise the click would not count as
      // entering.
      FocusAndWait(Child<QPlainTextEdit>(form.get(), "WortBox"));
      ClickItem(files, QStringLiteral("b.htm"));
      QCOMPARE(edit1->text(), QStringLiteral("b.htm"));
    } else if (way == QLatin1String("tab")) {
      auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
      FocusAndWait(directories);
      QTest::keyClick(directories, Qt::Key_Tab);
    } else {
      FocusAndWait(edit1);
      // Qt delivers Shift+Tab as the key Backtab with Shift held.
      QTest::keyClick(edit1, Qt::Key_Backtab, Qt::ShiftModifier);
    }

    QVERIFY(files->hasFocus());
    QVERIFY2(fixture_->ReadPage(QStringLiteral("a.htm")) != kPage, "the earlier name is processed");
    QCOMPARE(fixture_->ReadPage(QStringLiteral("b.htm")), kPage);
    QVERIFY(fixture_->errors().isEmpty());
  }

  void enteringFileListWithMaskDoesNothing() {
    fixture_->WritePage(QStringLiteral("a.htm"), kPage);
    auto form = fixture_->OpenForm();
    // On entry Edit1 still holds the mask, so nothing is generated. The name is written after that
    // and has no effect until the next command.
    ClickItem(Child<TFileListBox>(form.get(), "FileListBox1"), QStringLiteral("a.htm"));
    QCOMPARE(Child<QLineEdit>(form.get(), "Edit1")->text(), QStringLiteral("a.htm"));
    QCOMPARE(fixture_->ReadPage(QStringLiteral("a.htm")), kPage);
    QVERIFY(fixture_->errors().isEmpty());
  }

  void reactivatingWindowDoesNotGenerate() {
    fixture_->WritePage(QStringLiteral("a.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    // Entered while Edit1 holds the mask, so this step generates nothing; the name is set
    // afterwards, and any change to the page would come from reactivation.
    FocusAndWait(files);
    Child<QLineEdit>(form.get(), "Edit1")->setText(QStringLiteral("a.htm"));

    QWidget other;
    other.setGeometry(600, 400, 100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    // The focus has to be back in the list before the page is read, or the check would come too
    // early to notice anything.
    QTRY_VERIFY(files->hasFocus());
    QCOMPARE(fixture_->ReadPage(QStringLiteral("a.htm")), kPage);
  }

  void fileListShowsEveryPageOnce() {
    // The mask takes names ending in ".htm" or "html" in any case. "e.txt" and "f.htm.bak" end
    // otherwise, and the name with a leading dot is hidden.
    for (const char* name : {"a.html", "B.HTM", "c.htm", "d.HtMl", "e.txt", "f.htm.bak", ".versteckt.htm"}) {
      fixture_->WritePage(QString::fromLatin1(name), kPage);
    }
    // A folder whose name fits the mask must still not be listed among the files.
    QDir(fixture_->Pages()).mkdir(QStringLiteral("ordner.htm"));
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    QCOMPARE(Texts(files), (QStringList{QStringLiteral("a.html"), QStringLiteral("B.HTM"),
                                        QStringLiteral("c.htm"), QStringLiteral("d.HtMl")}));
    QVERIFY(files->selectedItems().isEmpty());
  }

  // Names in any encoding are listed, each once and shown decoded, and
  // picking one processes exactly that file, even where two names look the
  // same (the same word in UTF-8 and in Latin-1).
  void fileListShowsAndPicksNamesOfAnyBytes() {
    // The bytes on disk and the text the list shows for them; several byte strings may give the
    // same text.
    struct Page {
      QByteArray name;
      QString shown;
    };
    const QList<Page> pages = {
        {" seite.htm", QStringLiteral(" seite.htm")},                   // leading blank
        {"l\xC3\xA4uft.htm", QStringLiteral("läuft.htm")},              // UTF-8
        {"l\xE4uft.htm", QStringLiteral("läuft.htm")},                   // Latin-1
        {"SEITE.HTM", QStringLiteral("SEITE.HTM")},                     // upper case
        {"\x80-Preise.html", QStringLiteral("\u20AC-Preise.html")},     // windows-1252 only
    };
    for (const Page& page : pages) fixture_->WritePage(page.name, kPage);
    for (const char* name : {".versteckt.htm", "notiz.txt"}) fixture_->WritePage(QByteArray(name), kPage);
    // Links with relative targets: verweis.htm leads to an existing page and is listed, kaputt.htm
    // leads nowhere and is left out.
    QVERIFY(QFile::link(QStringLiteral("SEITE.HTM"), fixture_->PagePath(QStringLiteral("verweis.htm"))));
    QVERIFY(QFile::link(QStringLiteral("fehlt.htm"), fixture_->PagePath(QStringLiteral("kaputt.htm"))));
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    // The two names that look alike are ordered by their bytes, C3 before E4, so the UTF-8 one
    // comes first. The euro sign, U+20AC, sorts after the letters.
    QCOMPARE(Texts(files), (QStringList{QStringLiteral(" seite.htm"), QStringLiteral("läuft.htm"),
                                        QStringLiteral("läuft.htm"), QStringLiteral("SEITE.HTM"),
                                        QStringLiteral("verweis.htm"), QStringLiteral("\u20AC-Preise.html")}));

    // Row 4 is verweis.htm, which has no entry in `pages`, so the last page is in row 5.
    const QList<int> rows = {0, 1, 2, 3, 5};  // the rows of `pages`, in order
    for (int i = 0; i < pages.size(); ++i) {
      const QListWidgetItem* item = files->item(rows[i]);
      // Clicked by row, as the text would find the first "läuft.htm" both times. The speed button
      // does not take the focus, so later clicks do not count as entering the list again.
      QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(item).center());
      QCOMPARE(edit1->text(), pages[i].shown);
      QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);
      for (int j = 0; j < pages.size(); ++j) {
        // After step i exactly the pages up to i have changed. At i = 1, for example, the UTF-8
        // page is processed, while the Latin-1 page with the same shown text must be untouched.
        QVERIFY2((fixture_->ReadPage(pages[j].name) != kPage) == (j <= i), pages[j].name.constData());
      }
    }
    QVERIFY(fixture_->errors().isEmpty());
  }

  // Once Edit1's text differs from the name the list wrote, the typed text is
  // the file name.
  void changedNameInEditIsTheTypedName() {
    // Chosen so that one more letter turns the shown name of the first file into that of the
    // second, while their bytes differ in the umlaut as well.
    fixture_->WritePage(QByteArray("l\xE4uft.htm"), kPage);
    fixture_->WritePage(QByteArray("l\xC3\xA4uft.html"), kPage);
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
    QCOMPARE(edit1->text(), QStringLiteral("läuft.htm"));
    // The list writes the name selected, so a key would replace it. Moving the cursor to the end
    // drops the selection, and the "l" is added: "läuft.html".
    edit1->end(false);
    QTest::keyClick(edit1, Qt::Key_L);
    QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);
    // The typed text is encoded as UTF-8 and so finds the second file; the Latin-1 file picked
    // before stays as it was.
    QVERIFY(fixture_->ReadPage(QByteArray("l\xC3\xA4uft.html")) != kPage);
    QCOMPARE(fixture_->ReadPage(QByteArray("l\xE4uft.htm")), kPage);

    // Picked, then another directory: the same text typed there is its name.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
    QVERIFY(QDir(fixture_->Pages()).mkdir(QStringLiteral("neu")));
    fixture_->WritePage(QByteArray("neu/l\xC3\xA4uft.htm"), kPage);
    // Changing the directory has to drop the bytes remembered for the picked name. Otherwise the
    // same text, set below, would stand for the Latin-1 name, which does not exist in the new
    // folder.
    Child<TDirectoryListBox>(form.get(), "DirectoryListBox1")->SetDirectory(QFile::encodeName(fixture_->PagePath(QStringLiteral("neu"))));
    edit1->setText(QStringLiteral("läuft.htm"));
    QTest::mouseClick(Child<QToolButton>(form.get(), "SpeedButton1"), Qt::LeftButton);
    QVERIFY(fixture_->ReadPage(QByteArray("neu/l\xC3\xA4uft.htm")) != kPage);
    QCOMPARE(fixture_->ReadPage(QByteArray("l\xE4uft.htm")), kPage);
    QVERIFY(fixture_->errors().isEmpty());
  }

  void directoryListOpensDirectoriesOfAnyBytes() {
    const QByteArray latin1 = QFile::encodeName(fixture_->Pages()) + "/alt\xE9";
    // Made by its bytes, because a name given as text would be encoded as UTF-8.
    QVERIFY(::mkdir(latin1.constData(), 0755) == 0);
    fixture_->WritePage(QByteArray("alt\xE9/innen.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    ClickItem(directories, QStringLiteral("alté"), /*twice=*/true);
    QCOMPARE(directories->directory(), latin1);
    QCOMPARE(files->directory(), latin1);
    // The process's current directory follows the list too, and is compared as bytes since a text
    // would not give the Latin-1 name back.
    QCOMPARE(norvane::CurrentDirectory(), latin1);
    // The list shows the way down to the open directory and then its subfolders; there are none
    // here, so the open directory is the last entry.
    QCOMPARE(Texts(directories).last(), QStringLiteral("alté"));
    QCOMPARE(Texts(files), QStringList{QStringLiteral("innen.htm")});
    QVERIFY(fixture_->errors().isEmpty());
  }

  // Entering a list by Tab makes its first entry current and selected, so
  // the keys move on from there as in any list box.
  void keysAfterTabIntoFileList_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("selected");
    // With one page each key has nowhere to go, so the entry selected on arrival stays selected.
    QTest::newRow("one page, no key") << 1 << QList<int>{} << QStringLiteral("a.htm");
    QTest::newRow("one page, Down") << 1 << QList<int>{Qt::Key_Down} << QStringLiteral("a.htm");
    QTest::newRow("one page, Home") << 1 << QList<int>{Qt::Key_Home} << QStringLiteral("a.htm");
    QTest::newRow("one page, End") << 1 << QList<int>{Qt::Key_End} << QStringLiteral("a.htm");
    // Down leads to the second page, because the first is already current on arrival.
    QTest::newRow("three pages, Down") << 3 << QList<int>{Qt::Key_Down} << QStringLiteral("b.htm");
    QTest::newRow("three pages, Down Down") << 3 << QList<int>{Qt::Key_Down, Qt::Key_Down} << QStringLiteral("c.htm");
    QTest::newRow("three pages, End Up") << 3 << QList<int>{Qt::Key_End, Qt::Key_Up} << QStringLiteral("b.htm");
    // Up on the first entry stays there and does not wrap around to the last.
    QTest::newRow("three pages, Up") << 3 << QList<int>{Qt::Key_Up} << QStringLiteral("a.htm");
  }

  void keysAfterTabIntoFileList() {
    QFETCH(int, pages);
    QFETCH(QList<int>, keys);
    QFETCH(QString, selected);
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) {
      // Counts down while writing: with 1, a.htm alone is made; with 3, all of them.
      if (pages-- > 0) fixture_->WritePage(QString::fromLatin1(name), kPage);
    }
    auto form = fixture_->OpenForm();
    auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    FocusAndWait(directories);
    QTest::keyClick(directories, Qt::Key_Tab);
    QVERIFY(files->hasFocus());
    for (int key : keys) QTest::keyClick(files, static_cast<Qt::Key>(key));
    QCOMPARE(Child<QLineEdit>(form.get(), "Edit1")->text(), selected);
    QCOMPARE(files->selectedItems().size(), 1);
    QCOMPARE(files->currentItem()->text(), selected);
    // The list was entered while Edit1 held the mask, and moving through it selects names without
    // generating.
    QCOMPARE(fixture_->ReadPage(QStringLiteral("a.htm")), kPage);
  }

  // The directory list's current entry is the directory shown; Enter opens
  // the entry the keys moved to.
  void keysAfterTabIntoDirectoryList_data() {
    QTest::addColumn<QStringList>("subdirectories");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("opened");  // relative to the pages folder
    // Without subfolders the current directory is the last entry, so Down stays on it and Enter
    // opens the same folder again.
    QTest::newRow("none, Down") << QStringList{} << QList<int>{Qt::Key_Down} << QStringLiteral(".");
    // The entry above the current directory is its parent.
    QTest::newRow("none, Up") << QStringList{} << QList<int>{Qt::Key_Up} << QStringLiteral("..");
    // Subfolders follow the open directory at once, so one step down reaches the first of them.
    QTest::newRow("two, Down") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QList<int>{Qt::Key_Down}
                               << QStringLiteral("a");
    QTest::newRow("two, End") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QList<int>{Qt::Key_End}
                              << QStringLiteral("b");
  }

  void keysAfterTabIntoDirectoryList() {
    QFETCH(QStringList, subdirectories);
    QFETCH(QList<int>, keys);
    QFETCH(QString, opened);
    for (const QString& name : subdirectories) QVERIFY(QDir(fixture_->Pages()).mkdir(name));
    auto form = fixture_->OpenForm();
    auto* drives = Child<TDriveComboBox>(form.get(), "DriveComboBox1");
    auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
    FocusAndWait(drives);
    QTest::keyClick(drives, Qt::Key_Tab);
    QVERIFY(directories->hasFocus());
    for (int key : keys) QTest::keyClick(directories, static_cast<Qt::Key>(key));
    QCOMPARE(directories->selectedItems().size(), 1);
    QTest::keyClick(directories, Qt::Key_Return);
    // cleanPath resolves the "." and ".." of the data rows, so they compare as the pages folder
    // and its parent.
    QCOMPARE(directories->directory(), QFile::encodeName(QDir::cleanPath(fixture_->PagePath(opened))));
    QVERIFY(fixture_->errors().isEmpty());
  }

  void selectingFileWritesItsNameIntoEdit() {
    fixture_->WritePage(QStringLiteral("a.htm"), kPage);
    fixture_->WritePage(QStringLiteral("b.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");
    // Entering with the mask in Edit1 generates nothing, so the step to b.htm starts from
    // unchanged pages.
    ClickItem(files, QStringLiteral("a.htm"));
    QTest::keyClick(files, Qt::Key_Down);
    QCOMPARE(edit1->text(), QStringLiteral("b.htm"));
    // The name arrives selected, so typing replaces it as a whole.
    QCOMPARE(edit1->selectedText(), QStringLiteral("b.htm"));
    // Enter in the file list does not generate; it takes a double-click, a button or its access
    // key.
    QTest::keyClick(files, Qt::Key_Return);
    QCOMPARE(fixture_->ReadPage(QStringLiteral("b.htm")), kPage);
    QVERIFY(fixture_->errors().isEmpty());
  }

  void directoryListOpensOnDoubleClickOrEnter() {
    QDir pages(fixture_->Pages());
    for (const char* name : {"beta", "Alpha", "gamma", ".versteckt"}) pages.mkdir(QString::fromLatin1(name));
    fixture_->WritePage(QStringLiteral("Alpha/innen.htm"), kPage);
    auto form = fixture_->OpenForm();
    auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
    auto* files = Child<TFileListBox>(form.get(), "FileListBox1");
    auto* edit1 = Child<QLineEdit>(form.get(), "Edit1");

    // Expected are the root, one entry for each part of the path and then the subfolders, ordered
    // without regard to case. For /x/y that is "/", "x", "y", "Alpha", "beta", "gamma"; the hidden
    // folder is missing.
    QStringList expected{QStringLiteral("/")};
    expected << fixture_->Pages().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    expected << QStringLiteral("Alpha") << QStringLiteral("beta") << QStringLiteral("gamma");
    QCOMPARE(Texts(directories), expected);

    // A single click selects the entry and opens nothing, so the file list stays where it is.
    ClickItem(directories, QStringLiteral("Alpha"));
    QCOMPARE(files->directory(), QFile::encodeName(fixture_->Pages()));

    // Typed text is given up when another directory opens: Edit1 goes back to the mask.
    edit1->setText(QStringLiteral("getippt"));
    ClickItem(directories, QStringLiteral("Alpha"), /*twice=*/true);
    const QString alpha = fixture_->PagePath(QStringLiteral("Alpha"));
    QCOMPARE(directories->directory(), QFile::encodeName(alpha));
    QCOMPARE(files->directory(), QFile::encodeName(alpha));
    QCOMPARE(QDir::currentPath(), alpha);
    QCOMPARE(Texts(files), QStringList{QStringLiteral("innen.htm")});
    QCOMPARE(edit1->text(), QStringLiteral("*.htm; *html"));

    // The last part of the path is the pages folder's own name, which is now an entry above
    // "Alpha". Opening it leads back up.
    const QString parent = fixture_->Pages().section(QLatin1Char('/'), -1);
    ClickItem(directories, parent);
    QTest::keyClick(directories, Qt::Key_Return);
    QCOMPARE(directories->directory(), QFile::encodeName(fixture_->Pages()));
    QCOMPARE(QDir::currentPath(), fixture_->Pages());
    QVERIFY(fixture_->errors().isEmpty());
  }

  void volumeSelectorMovesToLastDirectoryOfVolume() {
    // Declared before the form, so the folder is still there for as long as the form may refer to
    // it.
    QTemporaryDir volume;
    QDir(volume.path()).mkdir(QStringLiteral("unter"));
    auto form = fixture_->OpenForm();
    auto* drives = Child<TDriveComboBox>(form.get(), "DriveComboBox1");
    auto* directories = Child<TDirectoryListBox>(form.get(), "DirectoryListBox1");
    // A fixed list replaces the machine's volumes: path, label, and a flag that is false for the
    // one that cannot be opened below.
    drives->SetVolumes({{QStringLiteral("/"), QString(), true},
                        {volume.path(), QStringLiteral("Daten"), true},
                        {QStringLiteral("/media/cdrom"), QStringLiteral("CD"), false}});
    QCOMPARE(drives->itemText(1), volume.path() + QStringLiteral(" [Daten]"));
    QCOMPARE(drives->currentIndex(), 0);
    FocusAndWait(drives);

    // On the first visit to a volume the selector leads to its top folder.
    QTest::keyClick(drives, Qt::Key_Down);
    QCOMPARE(directories->directory(), QFile::encodeName(volume.path()));
    QCOMPARE(QDir::currentPath(), volume.path());
    ClickItem(directories, QStringLiteral("unter"), /*twice=*/true);
    const QString unter = volume.path() + QStringLiteral("/unter");
    QCOMPARE(directories->directory(), QFile::encodeName(unter));

    // The double-click took the focus to the directory list, so it has to come back before the
    // next key.
    drives->setFocus();
    QTest::keyClick(drives, Qt::Key_Up);
    // Each volume has its own last directory: going up returns to the pages folder on "/", and
    // going down again to "unter", not to the volume's top.
    QCOMPARE(directories->directory(), QFile::encodeName(fixture_->Pages()));
    QTest::keyClick(drives, Qt::Key_Down);
    QCOMPARE(directories->directory(), QFile::encodeName(unter));

    // The failing volume stays selected in the box, but the directory list, the file list and the
    // process's current directory all keep the last good folder.
    QTest::keyClick(drives, Qt::Key_Down);
    QCOMPARE(fixture_->errors(), QStringList{QStringLiteral("E/A-Fehler 21.")});
    QCOMPARE(drives->currentIndex(), 2);
    QCOMPARE(directories->directory(), QFile::encodeName(unter));
    QCOMPARE(Child<TFileListBox>(form.get(), "FileListBox1")->directory(), QFile::encodeName(unter));
    QCOMPARE(QDir::currentPath(), unter);
  }

  void savingListWritesSettingsFileAndResortsMemo() {
    auto form = fixture_->OpenForm();
    auto* memo = Child<QPlainTextEdit>(form.get(), "WortBox");
    // One entry for each rule: "Das" repeats "das" in another case, one line is empty, "Die " ends
    // in a blank, and the umlaut has to sort with the letter A.
    memo->setPlainText(QStringLiteral("Zebra\ndas\nDas\n\nÄpfel\nDie \n"));
    QTest::mouseClick(Child<QToolButton>(form.get(), "Listsaver"), Qt::LeftButton);
    QVERIFY(fixture_->errors().isEmpty());

    QFile settings(fixture_->SettingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The first of two equal words is kept, the empty entry comes first and the trailing blank
    // survives. Each line ends in CR LF, and "Ä" is the single byte C4, not UTF-8.
    QCOMPARE(settings.readAll(), QByteArray("\r\n\xC4pfel\r\ndas\r\nDie \r\nZebra\r\n"));
    const QStringList stored{QString(), QStringLiteral("Äpfel"), QStringLiteral("das"), QStringLiteral("Die "),
                             QStringLiteral("Zebra")};
    QCOMPARE(MemoLinesOf(memo), stored);

    // The old form goes first, so the new one can take the words from the file alone.
    form.reset();
    form = fixture_->OpenForm();
    QCOMPARE(MemoLinesOf(Child<QPlainTextEdit>(form.get(), "WortBox")), stored);
  }

  void accessKeySavesList() {
    auto form = fixture_->OpenForm();
    Child<QPlainTextEdit>(form.get(), "WortBox")->setPlainText(QStringLiteral("Und\nAber"));
    // Alt+A is the access key of "&Ausschlußliste speichern".
    QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
    QFile settings(fixture_->SettingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("Aber\r\nUnd\r\n"));
  }

  void failedSaveLeavesMemoAsTyped() {
    // The folder "fehlt" does not exist, so the file cannot be created. Opening the form with this
    // path gives no error of its own: the one message below comes from saving.
    const QString unreachable = fixture_->Pages() + QStringLiteral("/fehlt/norvane.ini");
    auto form = fixture_->OpenForm(unreachable);
    auto* memo = Child<QPlainTextEdit>(form.get(), "WortBox");
    memo->setPlainText(QStringLiteral("Zebra\nAber\n"));
    QTest::mouseClick(Child<QToolButton>(form.get(), "Listsaver"), Qt::LeftButton);
    QCOMPARE(fixture_->errors(), QStringList{QStringLiteral("Datei %1 kann nicht erstellt werden.").arg(unreachable)});
    // Still in the typed order, with "Zebra" first; the sorted list replaces the memo's text after
    // a successful save alone.
    QCOMPARE(MemoLinesOf(memo), (QStringList{QStringLiteral("Zebra"), QStringLiteral("Aber")}));
  }

  void unreadableSettingsFileIsShownAndStartUpGoesOn() {
    // A folder in the place of the settings file exists but cannot be opened as a file, which is a
    // different case from a missing one.
    QVERIFY(QDir(fixture_->Pages()).mkdir(QStringLiteral("norvane.ini")));
    const QString settings = fixture_->PagePath(QStringLiteral("norvane.ini"));
    auto form = fixture_->OpenForm(settings);
    QCOMPARE(fixture_->errors(), QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(settings)});
    // The memo falls back to the default words, while the store behind the form holds no entries.
    QCOMPARE(MemoLinesOf(Child<QPlainTextEdit>(form.get(), "WortBox")).size(), 95);
    QVERIFY(form->isVisible());
    QVERIFY(form->store().exclusions().entries().empty());
  }

  void tabOrderSkipsFramesAndButtons() {
    auto form = fixture_->OpenForm();
    // Begins after the control that has the focus at the start and ends with it again, so five
    // Tabs go round once. This includes leaving the memo, where Tab must not be typed into the
    // text.
    const QStringList expected{QStringLiteral("DirectoryListBox1"), QStringLiteral("FileListBox1"),
                               QStringLiteral("Edit1"), QStringLiteral("WortBox"),
                               QStringLiteral("DriveComboBox1")};
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("DriveComboBox1"));
    QStringList forward;
    for (int i = 0; i < expected.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, expected);
    // The round passes through the file list with the mask in Edit1, so nothing is generated or
    // reported.
    QVERIFY(fixture_->errors().isEmpty());
  }

  void layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    const QString form = QStringLiteral("Form1");
    const QString box3 = QStringLiteral("GroupBox3");
    // Names are plain ASCII, captions contain an "ß" and are therefore read as UTF-8.
    auto row = [](const char* name, const QString& parent, QRect geometry, const char* caption) {
      QTest::newRow(name) << QString::fromLatin1(name) << parent << geometry << QString::fromUtf8(caption);
    };
    // Each geometry is relative to the named parent. The lists and fields lie over GroupBox1 and
    // GroupBox2 but belong to the form, while the four buttons are children of GroupBox3 and count
    // from its corner.
    row("GroupBox1", form, {8, 4, 325, 173}, "Datei Auswahl");
    row("DriveComboBox1", form, {20, 24, 153, 19}, "");
    row("DirectoryListBox1", form, {20, 48, 153, 93}, "");
    row("FileListBox1", form, {176, 24, 141, 117}, "");
    row("Edit1", form, {20, 144, 297, 21}, "*.htm; *html");
    row("GroupBox3", form, {8, 184, 165, 129}, "Kontrollen");
    row("SpeedButton1", box3, {8, 20, 133, 22}, "&Keywords generieren");
    row("Listsaver", box3, {8, 44, 149, 22}, "&Ausschlußliste speichern");
    row("Info", box3, {8, 68, 97, 22}, "&Informationen");
    row("quit", box3, {8, 92, 125, 22}, "&Programm beenden");
    row("GroupBox2", form, {176, 184, 157, 129}, "Ausschlußliste");
    row("WortBox", form, {188, 204, 129, 101}, "");
  }

  void layout() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    auto form = fixture_->OpenForm();
    // findChild searches all levels, so the parent's name is checked separately.
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    if (auto* button = qobject_cast<QToolButton*>(widget)) {
      QCOMPARE(button->text(), caption);
      QVERIFY(!button->icon().isNull());
      QCOMPARE(button->focusPolicy(), Qt::NoFocus);
      QVERIFY(button->autoRaise());
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      QCOMPARE(box->title(), caption);
      // The title must leave at least 16 pixels of the box's width: in the 157 pixels of GroupBox2
      // it may take up to 141.
      QVERIFY(box->fontMetrics().horizontalAdvance(caption) + 16 <= box->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      QCOMPARE(edit->text(), caption);
    }
    // Exactly these two controls have a tool tip; the check fails for a missing one as well as for
    // an extra one.
    const bool hinted = name == QLatin1String("FileListBox1") || name == QLatin1String("WortBox");
    QCOMPARE(!widget->toolTip().isEmpty(), hinted);
  }

  // The designed font height, and nothing smaller than the info window's
  // text wherever a caption had to shrink to fit.
  void textIsAtLeastAsLargeAsTheInfoText() {
    auto form = fixture_->OpenForm();
    norvane::TInfoFenster info;
    // QFontInfo tells the size really used, not the one asked for. The info window need not be
    // shown for that.
    const int info_pixels = QFontInfo(Child<QPlainTextEdit>(&info, "Memo1")->font()).pixelSize();
    QVERIFY(info_pixels >= 8);
    QCOMPARE(QFontInfo(form->font()).pixelSize(), norvane::kFormFontPixels);
    // Takes in all levels, also the widgets Qt makes inside the lists and fields.
    for (const QWidget* widget : form->findChildren<QWidget*>()) {
      QVERIFY2(QFontInfo(widget->font()).pixelSize() >= info_pixels, qPrintable(widget->objectName()));
    }
  }

  void fontIsLiberationSans() {
    // Without the family a substitute would be used and the comparisons would say nothing about
    // the program, so the test counts as skipped.
    if (!QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
      QSKIP("Liberation Sans is not installed (Debian package fonts-liberation2)");
    }
    auto form = fixture_->OpenForm();
    QCOMPARE(QFontInfo(form->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(Child<QLineEdit>(form.get(), "Edit1")->font()).pixelSize(), norvane::kFormFontPixels);
    // The info window's lines are wrapped so they fit its designed width at
    // the designed size too.
    norvane::TInfoFenster info;
    QCOMPARE(QFontInfo(Child<QPlainTextEdit>(&info, "Memo1")->font()).pixelSize(), norvane::kFormFontPixels);
  }

  // Drawn on a wider button, the caption's ink must still end inside the
  // real button's edge, also while pressed (a pixel further right).
  void captionsAreDrawnWhole_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"SpeedButton1", "Listsaver", "Info", "quit"}) QTest::newRow(name) << QString::fromLatin1(name);
  }

  void captionsAreDrawnWhole() {
    QFETCH(QString, name);
    auto form = fixture_->OpenForm();
    auto* button = Child<QToolButton>(form.get(), qPrintable(name));
    // The real width is noted before the button grows. On the wider button a caption that is too
    // long is drawn on instead of being cut off, so its true end can be measured.
    const int width = button->width();
    button->resize(width + 100, button->height());
    button->setDown(true);
    const QImage image = button->grab().toImage();
    // Taken near the right edge at half height, in the added width.
    const QRgb background = image.pixel(image.width() - 10, image.height() / 2);
    int rightmost_ink = 0;
    // Leaves out the outermost row and column on each side, so that a border there does not count
    // as ink.
    for (int y = 1; y < image.height() - 1; ++y) {
      for (int x = 1; x < image.width() - 1; ++x) {
        if (image.pixel(x, y) != background) rightmost_ink = std::max(rightmost_ink, x);
      }
    }
    // Keeps the next check from passing on a button without any caption, whose ink would end
    // further left.
    QVERIFY2(rightmost_ink > 16 + 4, "the caption is drawn");
    // For the 133 pixels of SpeedButton1 the last ink may be in column 131.
    QVERIFY2(rightmost_ink < width - 1, qPrintable(QStringLiteral("ink up to column %1 of %2").arg(rightmost_ink).arg(width)));
  }

  // The frame's top line runs through the middle of the title and leaves a
  // gap for it; the line is the first thing drawn from the top right of it.
  void groupBoxTitleSitsOnTheFrameLine_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3"}) QTest::newRow(name) << QString::fromLatin1(name);
  }

  void groupBoxTitleSitsOnTheFrameLine() {
    QFETCH(QString, name);
    auto form = fixture_->OpenForm();
    auto* box = Child<norvane::TGroupBox>(form.get(), qPrintable(name));
    const QRect title = box->TitleRect();
    const QImage image = box->grab().toImage();
    // Sampled in the middle of the box. The lists and fields over GroupBox1 and GroupBox2 are the
    // form's children, so they are not in the picture.
    const QRgb background = image.pixel(image.width() / 2, image.height() / 2);
    const int right_of_title = title.right() + 20;
    // Goes down a column to the right of the title until a pixel differs from the background. If
    // none does, -1 remains and the comparison below fails.
    int line = -1;
    for (int y = 0; y < image.height() && line < 0; ++y) {
      if (image.pixel(right_of_title, y) != background) line = y;
    }
    // Rounded down: a title 15 pixels high puts the line in row 7.
    QCOMPARE(line, title.height() / 2);
    QVERIFY2(image.pixel(4, line) != background, "the line starts left of the title");
    // The pixel just before the title has to be background in the line's own row, which shows the
    // gap.
    QCOMPARE(image.pixel(title.left() - 1, line), background);
    QVERIFY(title.right() < box->width() - 8);
  }

  void window() {
    auto form = fixture_->OpenForm();
    QCOMPARE(form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Norvane"));
    QCOMPARE(form->size(), QSize(344, 317));
    // Equal limits mean that the window cannot be resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->pos(), QPoint(227, 107));
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!QApplication::windowIcon().isNull());
    // value(0) gives an invalid size for an icon without any, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
    auto* memo = Child<QPlainTextEdit>(form.get(), "WortBox");
    // Each line of the memo is one entry, so a long one must not look like two.
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  // What a screen reader says of the lists and fields: a German name from
  // the caption, a description from the hint.
  void accessibleNamesAndDescriptions_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("DirectoryListBox1")
        << "DirectoryListBox1" << "Verzeichnisse"
        << "Datei Auswahl: Ein Doppelklick oder die Eingabetaste öffnet das Verzeichnis";
    QTest::newRow("FileListBox1") << "FileListBox1" << "Dateien"
                                  << "Tip: Ein Doppelklick auf den Dateinamen erzeugt ebenfalls die Keywords!";
    QTest::newRow("Edit1") << "Edit1" << "Dateiname"
                           << "Datei Auswahl: Name oder Pfad der Seite, deren Keywords erzeugt werden";
    QTest::newRow("WortBox") << "WortBox" << "Ausschlußliste"
                             << "Tragen Sie hier die Wörter ein, die nicht als Keywords benutzt werden sollen";
  }

  void accessibleNamesAndDescriptions() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto form = fixture_->OpenForm();
    auto* widget = Child<QWidget>(form.get(), qPrintable(control));
    // Asks Qt's accessibility layer, the way a screen reader gets at the control, and not the
    // widget's own properties.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
  }

  void quitButtonEndsProgram() {
    auto form = fixture_->OpenForm();
    // The timer fires once exec() below is running; a quit before that would have no loop to end.
    // If the button did not end it, exec() would not return.
    QTimer::singleShot(0, form.get(), [&form] {
      QTest::mouseClick(Child<QToolButton>(form.get(), "quit"), Qt::LeftButton);
    });
    QCOMPARE(QApplication::exec(), 0);
    // Leaving the program does not save the list by itself.
    QVERIFY(!QFile::exists(fixture_->SettingsPath()));
  }

  void closingWindowEndsProgram() {
    auto form = fixture_->OpenForm();
    // Closing the last visible window ends the event loop. The form is hidden, not destroyed, so
    // it can still be asked below.
    QTimer::singleShot(0, form.get(), [&form] { form->close(); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form->isVisible());
    QVERIFY(!QFile::exists(fixture_->SettingsPath()));
  }

 private:
  std::unique_ptr<WindowFixture> fixture_;
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
NORVANE_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
