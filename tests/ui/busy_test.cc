// Long work off the user-interface thread: the window is painted and the busy
// cursor shown while it runs, its failure reaches the caller afterwards, and
// it always finishes before RunBusy returns.
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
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

  // Run again as a program of its own in which no thread can be created
  // (the fault shim fails every pthread_create), the work runs all the same
  // (see main).
  void workRunsHereWhenNoThreadCanBeHad() {
    const QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("fault-report"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NORVANE_FAULT_SHIM));
    environment.insert(QStringLiteral("NORVANE_THREAD_FAULT_AT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("NORVANE_FAULT_REPORT"), report);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    const bool ended = child.waitForFinished(120000);
    if (!ended) child.kill(), child.waitForFinished();
    const QByteArray output = child.readAll();
    QVERIFY2(ended, "the work never ran: " + output);
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output);
    QVERIFY2(QFile::exists(report), "no thread creation was failed");
  }
};

// The program run by workRunsHereWhenNoThreadCanBeHad: without Qt Test,
// whose watchdog thread would wait for a start that never comes. Exits 0
// once the work has run on this thread.
int RunBusyWithoutThreads() {
  bool finished = false;
  std::thread::id ran_on;
  norvane::RunBusy([&] {
    ran_on = std::this_thread::get_id();
    finished = true;
  });
  const bool restored = QGuiApplication::overrideCursor() == nullptr;
  return finished && ran_on == std::this_thread::get_id() && restored ? 0 : 1;
}

int main(int argc, char** argv) {
  norvane::Application application(argc, argv);
  if (qEnvironmentVariableIsSet("NORVANE_THREAD_FAULT_AT")) return RunBusyWithoutThreads();
  BusyTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "busy_test.moc"
