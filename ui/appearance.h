// How Norvane's windows look on any desktop: their font, where they are
// placed, the pictures drawn from the 16-colour glyph files in the
// resources, and how they show text whose bytes may be in any encoding.
#pragma once

#include <QFont>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>

namespace norvane {

// The windows' designed font height, in pixels (8 points at 96 dots per inch).
inline constexpr int kFormFontPixels = 11;

// The font of Norvane's windows at the designed height: Liberation Sans,
// whose letters are as wide as those of the sans-serif the windows' fixed
// sizes were drawn for; the desktop's sans-serif where it is not installed.
QFont FormFont();

// Where a window whose frame is `frame` goes, among screens whose available
// areas are `areas` (the primary one first): its own place when it lies
// wholly on the screen that holds most of it (the primary one when none
// does), else moved just enough to lie on that screen; a window larger than
// the screen keeps its top-left corner on it.
QPoint FittedPosition(const QRect& frame, const QList<QRect>& areas);

// FittedPosition among the screens there are (a large scale factor or a
// small screen leaves a designed position off the screen).
QPoint PlacedOnScreen(const QRect& frame);

// Calls `framed` with the size the window manager's frame adds to `window`
// once that is first known: when the shown window is first moved or shown
// with a frame. Never where the window has no frame.
void WhenFramed(QWidget* window, std::function<void(QSize frame)> framed);

// `font` made one pixel smaller at a time until `fits` holds, never below
// `smallest_pixels`; `font` itself when it fits already. `font` is sized in
// pixels.
QFont ShrunkToFit(QFont font, int smallest_pixels, const std::function<bool(const QFont&)>& fits);

// Bytes as the windows show them (file names, messages naming a file): each
// valid UTF-8 sequence as UTF-8 and every other byte as windows-1252, the
// encoding of names written on older systems. Nothing is lost to a
// replacement character.
QString ShownText(std::string_view bytes);

// The icon of a glyph file: its left square is the normal picture, a second
// square beside it the disabled one; every pixel of the bottom-left pixel's
// colour is transparent.
QIcon GlyphIcon(const QString& file_name);

}  // namespace norvane
