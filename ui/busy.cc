#include "ui/busy.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>

#include <exception>
#include <memory>

namespace norvane {
namespace {

class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void RunBusy(const std::function<void()>& work) {
  std::exception_ptr failure;
  const auto guarded = [&work, &failure] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QEventLoop loop;
  const std::unique_ptr<QThread> worker(QThread::create(guarded));
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  {
    const BusyCursor busy;
    worker->start();
    if (worker->isRunning() || worker->isFinished()) {
      loop.exec(QEventLoop::ExcludeUserInputEvents);
      // The loop also ends when the application quits; the work (a page
      // being saved) is let finish all the same.
      worker->wait();
    } else {
      guarded();  // no thread to be had: the work runs here, the window unpainted meanwhile
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvane
