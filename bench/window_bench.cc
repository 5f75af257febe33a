// norvane-window-bench [--plain] DIR: starts Norvane's window on the
// directory DIR, as the program does when started there (the main window,
// then the hidden info window), and prints the seconds from the start of
// main to the end of the window's first paint (the file list painted and
// the event loop back), and those from the start of the window's
// construction, once Qt is up, then quits. Settings come from a file that
// does not exist, so the user's own are neither read nor written.
//
// With --plain it shows instead a window of the same kinds of Qt widgets at
// the same places in the same font, with nothing of Norvane's in them (no
// directory read, no settings, no volumes): Qt's own start, the floor under
// the window's figure.
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <memory>

#include "settings/exclusion_store.h"
#include "ui/appearance.h"
#include "ui/application.h"
#include "ui/info.h"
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

template <typename Widget>
Widget* Placed(Widget* widget, const QRect& geometry) {
  widget->setGeometry(geometry);
  return widget;
}

// The main window's widgets as Qt gives them, at the main window's places.
std::unique_ptr<QWidget> PlainWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromLatin1(norvane::kApplicationTitle));
  window->setFont(norvane::FormFont());
  window->setFixedSize(344, 317);
  QWidget* form = window.get();
  Placed(new QGroupBox(QStringLiteral("Datei Auswahl"), form), {8, 4, 325, 173});
  auto* controls = Placed(new QGroupBox(QStringLiteral("Kontrollen"), form), {8, 184, 165, 129});
  Placed(new QGroupBox(QStringLiteral("Ausschlußliste"), form), {176, 184, 157, 129});
  Placed(new QComboBox(form), {20, 24, 153, 19})->addItem(QStringLiteral("/"));
  Placed(new QListWidget(form), {20, 48, 153, 93})->addItem(QStringLiteral("/"));
  Placed(new QListWidget(form), {176, 24, 141, 117})->setObjectName(QStringLiteral("FileListBox1"));
  Placed(new QLineEdit(QString::fromLatin1(norvane::kFileMask), form), {20, 144, 297, 21});
  int top = 20;
  for (const char* caption : {"&Keywords generieren", "&Ausschlußliste speichern", "&Informationen", "&Programm beenden"}) {
    Placed(new QToolButton(controls), {8, top, 149, 22})->setText(QString::fromUtf8(caption));
    top += 24;
  }
  Placed(new QPlainTextEdit(QStringLiteral("und\noder"), form), {188, 204, 129, 101});
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  const bool plain = argc == 3 && std::strcmp(argv[1], "--plain") == 0;
  if ((argc != 2 && !plain) || ::chdir(argv[argc - 1]) != 0) {
    std::fprintf(stderr, "usage: norvane-window-bench [--plain] DIR (a directory to start in)\n");
    return 2;
  }
  norvane::Application application(argc, argv);
  const qint64 window_start = clock.nsecsElapsed();
  std::unique_ptr<QWidget> form1;
  std::unique_ptr<norvane::TInfoFenster> info_fenster;
  if (plain) {
    form1 = PlainWindow();
  } else {
    auto norvane_form =
        std::make_unique<norvane::TForm1>(norvane::ExclusionStore(std::string("/nonexistent/norvane-window-bench.ini")));
    info_fenster = std::make_unique<norvane::TInfoFenster>();
    norvane_form->SetInfoFenster(info_fenster.get());
    form1 = std::move(norvane_form);
  }
  FirstPaint first_paint(clock, window_start);
  form1->findChild<QListWidget*>(QStringLiteral("FileListBox1"))->viewport()->installEventFilter(&first_paint);
  form1->show();
  return application.exec();
}
