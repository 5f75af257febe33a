#include "ui/speed_button.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <qdrawutil.h>

#include "ui/appearance.h"

namespace norvane {
namespace {

// The label draws the picture in a column this much wider than the picture
// at the button's left edge, and the caption right after that column.
constexpr int kPictureSpacing = 4;
// How far picture and caption move while the button is pressed, as if
// pushed in.
constexpr int kPressShift = 1;
// The width of the raised or sunken edge.
constexpr int kEdge = 1;

}  // namespace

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
  const int caption = QFontMetrics(font).size(Qt::TextShowMnemonic, text()).width();
  return iconSize().width() + kPictureSpacing + caption + kPressShift + kEdge;
}

void TSpeedButton::FitCaption(int smallest_pixels) {
  const QFont fitted = ShrunkToFit(font(), smallest_pixels,
                                   [this](const QFont& candidate) { return WidthNeeded(candidate) <= width(); });
  if (fitted != font()) setFont(fitted);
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

void TSpeedButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  const bool pressed = isDown();
  if (pressed || underMouse()) qDrawShadePanel(&painter, rect(), palette(), /*sunken=*/pressed, kEdge);
  if (pressed) option.rect.translate(kPressShift, kPressShift);
  painter.drawControl(QStyle::CE_ToolButtonLabel, option);
}

}  // namespace norvane
