// The application object: the error box's text, and exceptions leaving a
// handler or an event are shown there instead of ending the program.
#include <QEvent>

#include <new>

#include "engine/error.h"
#include "tests/ui/ui_test.h"

namespace {

// An object whose every event handler fails.
class FailingObject : public QObject {
 public:
  bool event(QEvent*) override { throw norvane::CannotOpen("seite.htm"); }
};

}  // namespace

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void title() { QCOMPARE(QApplication::applicationName(), QStringLiteral("Norvane")); }

  // A Wayland desktop finds the window's entry and icon by this id, so it
  // must be the installed desktop entry's name.
  void desktopFileNameIsTheDesktopEntrysId() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(NORVANE_APP_ID));
  }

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
    QTest::newRow("non-ASCII last byte") << QByteArray("Gr\xC3\xBC") << QByteArray("Gr\xC3\xBC.");
  }

  void errorBoxShowsTheMessageWithItsFullStop() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    norvane::testing::WindowFixture fixture;
    norvane::Application::instance()->ShowError(message.toStdString());
    QCOMPARE(fixture.errors(), QStringList{QString::fromUtf8(text)});
  }

  void handlerFailureIsShownAndItsRestSkipped() {
    norvane::testing::WindowFixture fixture;
    bool rest_ran = false;
    norvane::RunHandler([&rest_ran] {
      throw norvane::ListIndexOutOfRange(-1);
      rest_ran = true;
    });
    QVERIFY(!rest_ran);
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Der Index der Liste überschreitet das Maximum (-1)")});
  }

  void memoryThatRanOutIsShownInGerman() {
    norvane::testing::WindowFixture fixture;
    norvane::RunHandler([] { throw std::bad_alloc(); });
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Zu wenig Arbeitsspeicher.")});
  }

  void eventFailureIsShownAndProgramGoesOn() {
    norvane::testing::WindowFixture fixture;
    FailingObject failing;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&failing, &event);
    QCOMPARE(fixture.errors(), QStringList{QStringLiteral("Datei seite.htm kann nicht geöffnet werden.")});
  }
};

NORVANE_UI_TEST_MAIN(ApplicationTest)
#include "application_test.moc"
