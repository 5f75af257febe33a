#include "ui/application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTranslator>

#include <exception>

#include "engine/base/error.h"
#include "engine/base/program_info.h"
#include "ui/appearance.h"

namespace norvane {
namespace {

// Runs of more characters than this without a blank (a long path) may break
// after any character, so the error box wraps them within the screen instead
// of growing past it and cutting them off.
constexpr int kLongestUnbrokenRun = 30;

// `run` with a zero-width space, a line-break opportunity that shows nothing,
// between every two of its characters as the user sees them.
QString BreakableAnywhere(const QString& run) {
  QString result;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
  qsizetype start = 0;
  for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
    if (start > 0) result += QChar(0x200B);
    result += run.mid(start, end - start);
    start = end;
  }
  return result;
}

QString WrappableText(const QString& text) {
  static const QRegularExpression long_run(QStringLiteral("\\S{%1,}").arg(kLongestUnbrokenRun + 1));
  QString result;
  qsizetype done = 0;
  for (const QRegularExpressionMatch& run : long_run.globalMatch(text)) {
    result += text.mid(done, run.capturedStart() - done) + BreakableAnywhere(run.captured());
    done = run.capturedEnd();
  }
  return result + text.mid(done);
}

// The box's text is never read as rich text: a file name such as "<b>.htm"
// is shown as it is. It speaks in the windows' font, not the desktop's
// larger one for message boxes.
void ShowModalErrorBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), WrappableText(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setFont(FormFont());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowErrorAnywhere(std::string_view message) {
  if (Application* app = Application::instance()) {
    app->ShowError(message);
  } else {
    ShowModalErrorBox(ShownText(WithFullStop(message)));
  }
}

// Qt's own texts (the edits' context menus, the message box's button) in
// German whatever the locale, as the rest of the interface is. Without the
// translation file they stay English.
void InstallGermanQtTexts(QCoreApplication* application) {
  auto* translator = new QTranslator(application);
  if (translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  InstallGermanQtTexts(this);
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
  const QString text = ShownText(WithFullStop(message));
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
