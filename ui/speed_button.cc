#include "ui/speed_button.h"

#include <QBitmap>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <algorithm>

namespace norvane {
namespace {

// Below these sizes a caption is unreadable anyway.
constexpr int kSmallestPixelSize = 8;
constexpr qreal kSmallestPointSize = 6.0;

}  // namespace

QIcon GlyphIcon(const QString& file_name) {
  const QImage strip(file_name);
  if (strip.isNull()) return {};
  const int side = strip.height();
  const QColor transparent = strip.pixelColor(0, side - 1);
  QIcon icon;
  const int states = strip.width() / side;
  for (int i = 0; i < states && i < 2; ++i) {
    QPixmap picture = QPixmap::fromImage(strip.copy(i * side, 0, side, side));
    picture.setMask(picture.createMaskFromColor(transparent));
    icon.addPixmap(picture, i == 0 ? QIcon::Normal : QIcon::Disabled);
  }
  return icon;
}

TSpeedButton::TSpeedButton(const QString& caption, const QString& glyph_file, QWidget* parent)
    : QToolButton(parent) {
  setText(caption);
  setIcon(GlyphIcon(glyph_file));
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
}

int TSpeedButton::WidthNeeded(const QFont& font) const {
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.fontMetrics = QFontMetrics(font);
  // Measured as QToolButton measures a picture beside its text: a blank on
  // either side of the caption and 4 pixels between picture and caption.
  const QSize caption = option.fontMetrics.size(Qt::TextShowMnemonic, text());
  const int blanks = 2 * option.fontMetrics.horizontalAdvance(QLatin1Char(' '));
  const QSize contents(iconSize().width() + 4 + caption.width() + blanks,
                       std::max(iconSize().height(), caption.height()));
  return style()->sizeFromContents(QStyle::CT_ToolButton, &option, contents, this).width();
}

QFont FontFittingCaptions(QFont font, const QList<TSpeedButton*>& buttons) {
  auto fits = [&buttons](const QFont& candidate) {
    return std::all_of(buttons.begin(), buttons.end(), [&candidate](const TSpeedButton* button) {
      return button->WidthNeeded(candidate) <= button->width();
    });
  };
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

bool TSpeedButton::event(QEvent* event) {
  // Qt would animate the click and fire it a moment later; the access key
  // clicks at once, as a mouse click does.
  if (event->type() == QEvent::Shortcut) {
    click();
    return true;
  }
  return QToolButton::event(event);
}

}  // namespace norvane
