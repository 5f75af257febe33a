// norvane-window-bench DIR: starts Norvane's window on the directory DIR, as
// the program does when started there, and prints the seconds from the
// start of main to the end of the window's first paint (the file list
// painted and the event loop back), and those from the start of the
// window's construction, once Qt is up, then quits. Settings come from a
// file that does not exist, so the user's own are neither read nor written.
#include <unistd.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "settings/exclusion_store.h"
#include "ui/application.h"
#include "ui/main.h"

namespace {

// Quits the application once the widget it watches has been painted.
class FirstPaint : public QObject {
 public:
  FirstPaint(const QElapsedTimer& clock, qint64 window_start) : clock_(clock), window_start_(window_start) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, [this] {
        const qint64 now = clock_.nsecsElapsed();
        std::printf("%.4f %.4f\n", static_cast<double>(now) / 1e9, static_cast<double>(now - window_start_) / 1e9);
        QCoreApplication::quit();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const QElapsedTimer& clock_;
  qint64 window_start_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (argc < 2 || ::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: norvane-window-bench DIR (a directory to start in)\n");
    return 2;
  }
  norvane::Application application(argc, argv);
  const qint64 window_start = clock.nsecsElapsed();
  norvane::TForm1 form1{norvane::ExclusionStore(std::string("/nonexistent/norvane-window-bench.ini"))};
  FirstPaint first_paint(clock, window_start);
  form1.findChild<QListWidget*>(QStringLiteral("FileListBox1"))->viewport()->installEventFilter(&first_paint);
  form1.show();
  return application.exec();
}
