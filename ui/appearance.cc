#include "ui/appearance.h"

#include <QBitmap>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>

namespace norvane {
namespace {

// Below these sizes a text is unreadable anyway.
constexpr int kSmallestPixelSize = 8;
constexpr qreal kSmallestPointSize = 6.0;

}  // namespace

QFont FormFont() {
  if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(8);
  return font;
}

QFont ShrunkToFit(QFont font, const std::function<bool(const QFont&)>& fits) {
  const bool in_pixels = font.pixelSize() > 0;
  while (!fits(font)) {
    if (in_pixels) {
      if (font.pixelSize() <= kSmallestPixelSize) break;
      font.setPixelSize(font.pixelSize() - 1);
    } else {
      if (font.pointSizeF() <= kSmallestPointSize) break;
      font.setPointSizeF(font.pointSizeF() - 0.5);
    }
  }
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
