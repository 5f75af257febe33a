// TGroupBox: a frame with its title set into the frame's top line, as group
// boxes conventionally are drawn (the desktop style may draw the title above
// the line instead).
//
// Only the drawing differs from QGroupBox: children keep the positions they
// are given, since the main window places every control itself.
#pragma once

#include <QGroupBox>
#include <QRect>
#include <QString>

namespace norvane {

class TGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  TGroupBox(const QString& title, QWidget* parent);

  // Where the title is drawn: from the left indent, its text's height at the
  // top; the frame's top line runs through its middle.
  QRect TitleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace norvane
