#include "ui/appearance.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>

namespace norvane {

QFont FormFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFormFontPixels);
  return font;
}

QFont ShrunkToFit(QFont font, int smallest_pixels, const std::function<bool(const QFont&)>& fits) {
  while (font.pixelSize() > smallest_pixels && !fits(font)) font.setPixelSize(font.pixelSize() - 1);
  return font;
}

QIcon GlyphIcon(const QString& file_name) {
  const QImage strip(file_name);
  if (strip.isNull()) return {};
  const int side = strip.height();
  const QColor transparent = strip.pixelColor(0, side - 1);
  QIcon icon;
  for (int i = 0; i < 2 && (i + 1) * side <= strip.width(); ++i) {
    QPixmap picture = QPixmap::fromImage(strip.copy(i * side, 0, side, side));
    picture.setMask(picture.createMaskFromColor(transparent));
    icon.addPixmap(picture, i == 0 ? QIcon::Normal : QIcon::Disabled);
  }
  return icon;
}

}  // namespace norvane
