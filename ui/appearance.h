// How Norvane's windows look on any desktop: their font, and the pictures
// drawn from the 16-colour glyph files in the resources.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

#include <functional>

namespace norvane {

// The windows' designed font height, in pixels (8 points at 96 dots per inch).
inline constexpr int kFormFontPixels = 11;

// The font of Norvane's windows at the designed height: Liberation Sans,
// whose letters are as wide as those of the sans-serif the windows' fixed
// sizes were drawn for; the desktop's sans-serif where it is not installed.
QFont FormFont();

// `font` made one pixel smaller at a time until `fits` holds, never below
// `smallest_pixels`; `font` itself when it fits already. `font` is sized in
// pixels.
QFont ShrunkToFit(QFont font, int smallest_pixels, const std::function<bool(const QFont&)>& fits);

// The icon of a glyph file: its left square is the normal picture, a second
// square beside it the disabled one; every pixel of the bottom-left pixel's
// colour is transparent.
QIcon GlyphIcon(const QString& file_name);

}  // namespace norvane
