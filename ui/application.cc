#include "ui/application.h"

#include <QIcon>
#include <QMessageBox>

#include <exception>

#include "engine/error.h"

namespace norvane {
namespace {

// The box's text is never read as rich text: a file name such as "<b>.htm"
// is shown as it is.
void ShowModalErrorBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowErrorAnywhere(std::string_view message) {
  if (Application* app = Application::instance()) {
    app->ShowError(message);
  } else {
    ShowModalErrorBox(QString::fromUtf8(WithFullStop(message)));
  }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // Only the name, not the display name: Qt would append a display name to
  // every other window's title.
  setApplicationName(QString::fromLatin1(kApplicationTitle));
  // The desktop entry's id: a desktop shows the entry's name and icon for the
  // window and groups its windows under it. The icon theme's cogwheel is the
  // installed one in every size; the built-in one serves a program run from
  // its build tree.
  setDesktopFileName(QStringLiteral(NORVANE_APP_ID));
  setWindowIcon(QIcon::fromTheme(QStringLiteral(NORVANE_APP_ID), QIcon(QStringLiteral(":/norvane/norvane.xpm"))));
}

Application* Application::instance() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowError(MessageOf(error));
    return true;
  }
}

void Application::ShowError(std::string_view message) {
  const QString text = QString::fromUtf8(WithFullStop(message));
  if (error_box_) {
    error_box_(text);
  } else {
    ShowModalErrorBox(text);
  }
}

void Application::SetErrorBox(ErrorBox box) { error_box_ = std::move(box); }

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorAnywhere(MessageOf(error));
  }
}

}  // namespace norvane
