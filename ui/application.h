// The application object: Qt's application with Norvane's title, icon and
// error box, and Qt's own texts in German.
//
// Every exception that leaves an event handler ends there and is shown in the
// error box; the handler's remaining steps do not run and the program goes
// on. Handlers run through RunHandler, which catches at the handler's own
// boundary, because Qt's frames between an event and a handler are not built
// to be unwound; notify() catches whatever still escapes an event. The error
// box itself is a seam: tests replace it to read the text instead of blocking
// on a modal box.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace norvane {

inline constexpr char kApplicationTitle[] = "Norvane";

class Application : public QApplication {
  Q_OBJECT

 public:
  // Shows one error box text (already with its full stop).
  using ErrorBox = std::function<void(const QString& text)>;

  Application(int& argc, char** argv);

  // The running Application, or nullptr when the QApplication is another one.
  static Application* instance();

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows `message` in the error box: caption "Norvane", the error icon, one
  // OK button, the text by WithFullStop.
  void ShowError(std::string_view message);

  // Replaces the error box; an empty function restores the modal box.
  void SetErrorBox(ErrorBox box);

 private:
  ErrorBox error_box_;
};

// Runs an event handler. An exception leaving it is shown in the error box
// of the running Application (a plain modal box when there is none) and goes
// no further.
void RunHandler(const std::function<void()>& handler);

}  // namespace norvane
