// TSpeedButton: the flat picture button of the main window's control group.
//
// Flat: no frame while the mouse is outside, a thin raised edge while it is
// over the button, a thin sunken edge while pressed. It never takes the input
// focus, counts a double-click as two clicks and clicks at once on Alt with
// the access letter of its caption while its window is active. Its picture is
// a glyph file (see GlyphIcon) drawn left of the caption.
#pragma once

#include <QFont>
#include <QString>
#include <QToolButton>

namespace norvane {

class TSpeedButton : public QToolButton {
  Q_OBJECT

 public:
  TSpeedButton(const QString& caption, const QString& glyph_file, QWidget* parent);

  // The width the button needs to show its picture and its whole caption in
  // `font`, pressed or not.
  int WidthNeeded(const QFont& font) const;

  // Gives the button a smaller font of its own when its caption does not fit
  // its width in the inherited one, never below `smallest_pixels`.
  void FitCaption(int smallest_pixels);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace norvane
