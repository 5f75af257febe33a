// The application object: the error box's text, exceptions leaving a
// handler or an event shown there instead of ending the program, and Qt's
// own texts in German under any locale (the tests run under C.UTF-8).
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <string>

#include <new>

#include "engine/base/error.h"
#include "engine/base/program_info.h"
#include "tests/ui/ui_test.h"
#include "ui/appearance.h"

namespace {

// An object whose every event handler fails.
class FailingObject : public QObject {
 public:
  // Throws from inside Qt's event delivery, where no handler of the program's own stands in
  // between to catch it.
  bool event(QEvent*) override { throw norvane::CannotOpen("seite.htm"); }
};

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the one it is named after.
class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void title() { QCOMPARE(QApplication::applicationName(), QStringLiteral("Norvane")); }

  void contextMenusAndButtonsAreGerman() {
    QLineEdit edit;
    QPlainTextEdit memo;
    // createStandardContextMenu leaves the menu to its caller, hence the unique_ptr. The loop
    // takes references because the elements of an initializer list are const and a unique_ptr
    // cannot be copied.
    for (const std::unique_ptr<QMenu>& menu :
         {std::unique_ptr<QMenu>(edit.createStandardContextMenu()),
          std::unique_ptr<QMenu>(memo.createStandardContextMenu())}) {
      QStringList texts;
      // An action's text can carry its shortcut after a tab; only the part before it is compared.
      for (const QAction* action : menu->actions()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
      QVERIFY2(texts.contains(QStringLiteral("&Rückgängig")), qPrintable(texts.join(QLatin1Char('|'))));
      QVERIFY2(texts.contains(QStringLiteral("Alles auswählen")), qPrintable(texts.join(QLatin1Char('|'))));
    }
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  }

  // A Wayland desktop finds the window's entry and icon by this id, so it
  // must be the installed desktop entry's name.
  void desktopFileNameIsTheDesktopEntrysId() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(NORVANE_APP_ID));
  }

  // The rows fix the rule by the message's last byte: a full stop is added when that byte is
  // greater than the full stop's own, 0x2E. A slash (0x2F), digits and letters get one; a comma
  // (0x2C), a closing bracket (0x29) and a full stop do not. An empty message stays empty.
  void errorBoxShowsTheMessageWithItsFullStop_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("letter") << QByteArray("Datei x kann nicht geöffnet werden")
                            << QByteArray("Datei x kann nicht geöffnet werden.");
    QTest::newRow("closing bracket") << QByteArray("Maximum (-1)") << QByteArray("Maximum (-1)");
    QTest::newRow("full stop") << QByteArray("Fehler.") << QByteArray("Fehler.");
    QTest::newRow("comma is below the full stop") << QByteArray("a,") << QByteArray("a,");
    QTest::newRow("slash is above the full stop") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("digit") << QByteArray("E/A-Fehler 21") << QByteArray("E/A-Fehler 21.");
    // The last byte, 0xBC, has to be compared as unsigned: as a signed char it would be negative,
    // below the full stop, and none would be added.
    QTest::newRow("non-ASCII last byte") << QByteArray("Gr\xC3\xBC") << QByteArray("Gr\xC3\xBC.");
    // A name in Latin-1 inside a UTF-8 message is shown as the file list shows it.
    QTest::newRow("Latin-1 name") << QByteArray("Datei l\xE4uft.htm kann nicht ge\xC3\xB6" "ffnet werden")
                                  << QByteArray("Datei l\xC3\xA4uft.htm kann nicht ge\xC3\xB6" "ffnet werden.");
  }

  void errorBoxShowsTheMessageWithItsFullStop() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    norvane::testing::WindowFixture fixture;
    // The message goes in as raw bytes, so the row with a Latin-1 name reaches ShowError
    // undecoded.
    norvane::Application::instance()->ShowError(message.toStdString());
    QCOMPARE(fixture.errors(), QStringList{QString::fromUtf8(text)});
  }

  // A name has no blanks to wrap at: the box wraps it anywhere, stays within
  // the screen and shows all of it.
  void longNameWrapsWithinTheScreen() {
    const std::string name = "/home/" + std::string(330, 'a') + ".htm";
    QString shown;
    QRect box_geometry;
    QRect screen_geometry;
    QSize label_size;
    QSize label_needs;
    // ShowError returns only after the box has closed, so the measuring is queued beforehand and
    // runs in the box's own event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      QVERIFY(QTest::qWaitForWindowExposed(box));
      QCoreApplication::processEvents();
      const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      // Zero-width spaces (U+200B) are invisible places to break a line. They are taken out so
      // that the rest can be compared with the plain message.
      shown = box->text().remove(QChar(0x200B));
      box_geometry = box->frameGeometry();
      screen_geometry = box->screen()->availableGeometry();
      label_size = label->size();
      // The height the wrapped text needs at the width the label really has; a label lower than
      // that would cut off lines.
      label_needs = {label->minimumSizeHint().width(), label->heightForWidth(label->width())};
      // Closes the box and lets ShowError return, so it comes after everything has been copied
      // into the locals outside.
      box->accept();
    });
    norvane::Application::instance()->ShowError(norvane::CannotOpen(name).what());
    QCOMPARE(shown, QString::fromStdString(norvane::WithFullStop(norvane::CannotOpen(name).what())));
    QVERIFY2(screen_geometry.contains(box_geometry), qPrintable(QStringLiteral("%1 wide").arg(box_geometry.width())));
    QVERIFY(label_needs.width() <= label_size.width());
    QVERIFY(label_needs.height() <= label_size.height());
  }

  // Not the desktop's larger font for message boxes: the windows' own.
  void errorBoxUsesTheWindowsFont() {
    QFont label_font;
    QFont button_font;
    // Queued before ShowError for the same reason as in the test above; the fonts are copied while
    // the box still exists.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      label_font = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font();
      button_font = box->button(QMessageBox::Ok)->font();
      box->accept();
    });
    norvane::Application::instance()->ShowError("Stream-Write-Fehler");
    for (const QFont& font : {label_font, button_font}) {
      QCOMPARE(font.family(), norvane::FormFont().family());
      // pixelSize() is -1 for a font sized in points, so this also checks that the size was set in
      // pixels.
      QCOMPARE(font.pixelSize(), norvane::kFormFontPixels);
    }
  }

  void handlerFailureIsShownAndItsRestSkipped() {
    norvane::testing::WindowFixture fixture;
    bool rest_ran = false;
    norvane::RunHandler([&rest_ran] {
      throw norvane::NoKeywordsLine();
      rest_ran = true;
    });
    QVERIFY(!rest_ran);
    // The message ends in a closing bracket, so by the rule tested above it gets no full stop.
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Der Index der Liste überschreitet das Maximum (-1)")});
  }

  void memoryThatRanOutIsShownInGerman() {
    norvane::testing::WindowFixture fixture;
    // bad_alloc is not a norvane::Error and its own text is not German, so the box has to show a
    // text chosen for this case.
    norvane::RunHandler([] { throw std::bad_alloc(); });
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Zu wenig Arbeitsspeicher.")});
  }

  void eventFailureIsShownAndProgramGoesOn() {
    norvane::testing::WindowFixture fixture;
    FailingObject failing;
    QEvent event(QEvent::User);
    // sendEvent delivers the event before it returns, so the failure has already been shown when
    // the next line looks for it. Reaching that line at all shows that the exception did not get
    // out.
    QCoreApplication::sendEvent(&failing, &event);
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Datei seite.htm kann nicht geöffnet werden.")});
  }
};

NORVANE_UI_TEST_MAIN(ApplicationTest)
#include "application_test.moc"
