// How Norvane's windows look on any desktop: their font, and the pictures
// drawn from the 16-colour glyph files in the resources.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

#include <functional>

namespace norvane {

// The font of Norvane's windows: "MS Sans Serif" at 11 pixels where it is
// installed, else the desktop's general font at 8 points.
QFont FormFont();

// The largest size of `font` at which `fits` holds, in half points (whole
// pixels for a font sized in pixels), never below a readable size; `font`
// itself when it fits already. The windows' designs have fixed sizes that a
// wide desktop font would otherwise overflow.
QFont ShrunkToFit(QFont font, const std::function<bool(const QFont&)>& fits);

// The icon of a glyph file: its left square is the normal picture, a second
// square beside it the disabled one; every pixel of the bottom-left pixel's
// colour is transparent.
QIcon GlyphIcon(const QString& file_name);

}  // namespace norvane
