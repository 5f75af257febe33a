// The info window: its 39 fixed lines, shown modeless in front by the info
// button, hidden on close and shown again unchanged.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include "engine/base/program_info.h"
#include "tests/ui/ui_test.h"
#include "ui/info.h"

using norvane::TInfoFenster;
using norvane::testing::Child;
using norvane::testing::WindowFixture;

namespace {

// Reads the text block by block, so each entry is one line as it was put in, however the memo
// wraps it at the window's width. Empty lines stay as empty entries, which keeps index and line
// number one apart.
QStringList BlocksOf(const QPlainTextEdit* memo) {
  QStringList blocks;
  for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
    blocks << block.text();
  }
  return blocks;
}

}  // namespace

class InfoWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function. The form is handed a bare pointer to the info
  // window, so the window has to exist first; showing it is left to the tests.
  void init() {
    fixture_ = std::make_unique<WindowFixture>();
    form_ = fixture_->OpenForm();
    info_ = std::make_unique<TInfoFenster>();
    form_->SetInfoFenster(info_.get());
  }

  // The tests keep ownership of the window, so it is released here by hand: first the window, then
  // the form that was handed its pointer, and last the fixture that opened the form.
  void cleanup() {
    info_.reset();
    form_.reset();
    fixture_.reset();
  }

  void createdHidden() {
    QCOMPARE(info_->objectName(), QStringLiteral("InfoFenster"));
    QCOMPARE(info_->windowTitle(), QStringLiteral("Info"));
    // Qt::Tool is made of several bits and testFlag asks for all of them, so a plain window or
    // dialog would not pass.
    QVERIFY(info_->windowFlags().testFlag(Qt::Tool));
    QVERIFY(!info_->isVisible());
  }

  void memoHoldsTheThirtyNineLines() {
    auto* memo = Child<QPlainTextEdit>(info_.get(), "Memo1");
    const QStringList blocks = BlocksOf(memo);
    // The count comes first: a failed QCOMPARE leaves the function, so the at() calls below stay
    // within the list.
    QCOMPARE(blocks.size(), 39);
    QCOMPARE(blocks, norvane::InfoLines());
    QCOMPARE(blocks.at(0), QStringLiteral("Dieses Programm erstellt automatisch aus dem Text einer "));
    QCOMPARE(blocks.at(18), QStringLiteral("<META name=\"keywords\" content=\"\">, wobei bei content "));
    QCOMPARE(blocks.at(24), QStringLiteral("Fehler wird möglicherweise in einer späteren Version behoben."));
    QCOMPARE(blocks.at(35), QStringLiteral("Have fun!"));
    for (int empty : {2, 12, 16, 25, 31, 34, 36}) QVERIFY2(blocks.at(empty).isEmpty(), qPrintable(QString::number(empty + 1)));
    QVERIFY(blocks.at(37).contains(QLatin1String("2026")));
    // The request to send in lists and the maker's contact name the home page.
    QVERIFY(blocks.at(32).contains(QStringLiteral("Ausschlußliste")));
    for (int line : {33, 38}) {
      QVERIFY2(blocks.at(line).contains(QLatin1String(NORVANE_HOMEPAGE)), qPrintable(blocks.at(line)));
    }
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  void infoButtonShowsWindowInFrontWithMemoFocused() {
    QTest::mouseClick(Child<QToolButton>(form_.get(), "Info"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    auto* memo = Child<QPlainTextEdit>(info_.get(), "Memo1");
    // Focus may arrive a little after activation, so the check is repeated while events are
    // processed.
    QTRY_VERIFY(memo->hasFocus());
    QCOMPARE(info_->frameGeometry().topLeft(), QPoint(442, 203));
    QCOMPARE(info_->frameGeometry().size(), QSize(356, 294));
    // The memo fills the whole client area, starting at its top left corner.
    QCOMPARE(memo->geometry(), info_->rect());
    QVERIFY(form_->isVisible());
    QVERIFY(fixture_->errors().isEmpty());
  }

  // Tries both inserting and deleting, then compares the whole text, so one changed character
  // anywhere would show.
  void textCannotBeEdited() {
    info_->ShowInFront();
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    auto* memo = Child<QPlainTextEdit>(info_.get(), "Memo1");
    QTest::keyClicks(memo, QStringLiteral("xyz"));
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(BlocksOf(memo), norvane::InfoLines());
  }

  void closingHidesAndShowingAgainKeepsState() {
    info_->ShowInFront();
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    // A place and size other than those the window starts with; a window set up anew on showing
    // would not return here.
    info_->setGeometry(500, 250, 300, 200);
    auto* memo = Child<QPlainTextEdit>(info_.get(), "Memo1");
    // The resize has to reach the memo first, because the scroll bar's range, to which setValue
    // clamps, depends on the new height and wrapping.
    QCoreApplication::processEvents();
    memo->verticalScrollBar()->setValue(10);
    QCoreApplication::processEvents();
    // The value is read back since it may have been clamped below 10. It must be above 0, or an
    // unscrolled memo would pass the comparison at the end too.
    const int scrolled = memo->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    const QRect geometry = info_->geometry();

    QVERIFY(info_->close());
    QVERIFY(!info_->isVisible());
    QVERIFY(form_->isVisible());

    // The memo pointer from above is used again after this click, so closing must hide the window
    // and not destroy it.
    QTest::mouseClick(Child<QToolButton>(form_.get(), "Info"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    QCOMPARE(info_->geometry(), geometry);
    QCOMPARE(memo->verticalScrollBar()->value(), scrolled);
    QCOMPARE(BlocksOf(memo).size(), 39);
  }

  // As a dialog closes: the window has no close button of its own.
  void escapeClosesIt() {
    QTest::mouseClick(Child<QToolButton>(form_.get(), "Info"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    auto* memo = Child<QPlainTextEdit>(info_.get(), "Memo1");
    QTRY_VERIFY(memo->hasFocus());
    // Sent to the memo, which has the focus, so the key has to get from there to the window.
    QTest::keyClick(memo, Qt::Key_Escape);
    QTRY_VERIFY(!info_->isVisible());
    QVERIFY(form_->isVisible());
    QTest::mouseClick(Child<QToolButton>(form_.get(), "Info"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    QCOMPARE(BlocksOf(memo), norvane::InfoLines());
  }

  void secondClickBringsSameWindowToFront() {
    QTest::mouseClick(Child<QToolButton>(form_.get(), "Info"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // Counted while both windows exist, hidden ones included: a second info window made by the key
    // below would raise the number.
    const int windows = QApplication::topLevelWidgets().size();
    QTest::keyClick(form_.get(), Qt::Key_I, Qt::AltModifier);
    QVERIFY(QTest::qWaitForWindowActive(info_.get()));
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
  }

 private:
  // Members are destroyed in reverse order, which gives the same order as cleanup(): window, form,
  // fixture.
  std::unique_ptr<WindowFixture> fixture_;
  std::unique_ptr<norvane::TForm1> form_;
  std::unique_ptr<TInfoFenster> info_;
};

NORVANE_UI_TEST_MAIN(InfoWindowTest)
#include "info_window_test.moc"
