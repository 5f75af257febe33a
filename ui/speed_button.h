// TSpeedButton: the flat picture button of the main window's control group.
//
// Flat (no frame until the mouse is over it, raised while over, sunken while
// pressed), never takes the input focus, counts a double-click as two clicks
// and clicks at once on Alt with the access letter of its caption while its
// window is active. Its picture is a 16 x 16 glyph in two states side by side
// (normal, disabled) whose bottom-left pixel gives the transparent colour.
#pragma once

#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>
#include <QToolButton>

namespace norvane {

class TSpeedButton;

// The largest size of `font` (in half points, or whole pixels for a font
// sized in pixels) at which every button's picture and caption fit its width;
// `font` itself when they fit already. A wide desktop font would otherwise cut
// the captions.
QFont FontFittingCaptions(QFont font, const QList<TSpeedButton*>& buttons);

// The icon of a glyph strip: the left square is the normal picture, the next
// one the disabled picture; every pixel of the bottom-left pixel's colour is
// transparent.
QIcon GlyphIcon(const QString& file_name);

class TSpeedButton : public QToolButton {
  Q_OBJECT

 public:
  TSpeedButton(const QString& caption, const QString& glyph_file, QWidget* parent);

  // The width the button needs to show its picture and caption in `font`.
  int WidthNeeded(const QFont& font) const;

 protected:
  bool event(QEvent* event) override;
};

}  // namespace norvane
