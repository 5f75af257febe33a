// TInfoFenster: the info window `InfoFenster`, a sizeable tool window whose
// read-only memo `Memo1` holds Norvane's fixed description.
//
// Created hidden; ShowInFront shows it modeless, brings it to the front and
// activates it. It opens at its designed place when it fits on the screen
// there, else just inside the screen. Closing (also by Esc) only hides it, so
// showing it again keeps its size, position, scroll position and text.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

namespace norvane {

// The memo's 39 lines, trailing blanks included.
const QStringList& InfoLines();

// The font of the memo's text: the windows' font, made smaller only as far as
// every line then fits the memo at the window's designed width without
// wrapping. No text of the main window is drawn smaller than this.
QFont InfoTextFont();

class TInfoFenster : public QWidget {
  Q_OBJECT

 public:
  explicit TInfoFenster(QWidget* parent = nullptr);

  void ShowInFront();

 private:
  QPlainTextEdit* Memo1 = nullptr;
};

}  // namespace norvane
