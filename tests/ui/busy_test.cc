// Long work off the user-interface thread: the window is painted and the busy
// cursor shown while it runs, its failure reaches the caller afterwards, and
// it always finishes before RunBusy returns.
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/error.h"
#include "tests/ui/ui_test.h"
#include "ui/busy.h"

namespace {

class CountingWidget : public QWidget {
 public:
  std::atomic<int> paints{0};

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

// Waits until `done` holds, at most a few seconds (the work must not hang
// when the user-interface thread fails to do its part).
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

class BusyTest : public QObject {
  Q_OBJECT

 private slots:
  void windowIsPaintedAndCursorBusyWhileWorkRuns() {
    CountingWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int paints_before = window.paints;
    std::atomic<int> cursor_shape{-1};
    QTimer::singleShot(0, &window, [&] {
      if (const QCursor* cursor = QGuiApplication::overrideCursor()) cursor_shape = cursor->shape();
      window.update();
    });
    bool painted_meanwhile = false;
    norvane::RunBusy([&] { painted_meanwhile = WaitFor([&] { return window.paints > paints_before; }); });
    QVERIFY2(painted_meanwhile, "the window was not painted while the work ran");
    QCOMPARE(cursor_shape.load(), static_cast<int>(Qt::WaitCursor));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  }

  void failureReachesTheCallerAfterTheWork() {
    bool finished = false;
    QVERIFY_THROWS_EXCEPTION(norvane::Error, norvane::RunBusy([&finished] {
      finished = true;
      throw norvane::CannotOpen("seite.htm");
    }));
    QVERIFY(finished);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  }

  // Quitting ends every event loop; a page being saved is still let finish.
  void workFinishesWhenTheApplicationQuitsMeanwhile() {
    std::atomic<bool> quit_told{false};
    QTimer::singleShot(0, [&quit_told] {
      QCoreApplication::exit(0);
      quit_told = true;
    });
    bool finished = false;
    norvane::RunBusy([&] {
      WaitFor([&] { return quit_told.load(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    QVERIFY(quit_told);
    QVERIFY(finished);
  }
};

NORVANE_UI_TEST_MAIN(BusyTest)
#include "busy_test.moc"
