#include "ui/speed_button.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <qdrawutil.h>

#include <algorithm>

#include "ui/appearance.h"

namespace norvane {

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
  if (pressed || underMouse()) qDrawShadePanel(&painter, rect(), palette(), /*sunken=*/pressed, 1);
  // The picture and caption move by a pixel while pressed, as if pushed in.
  if (pressed) option.rect.translate(1, 1);
  painter.drawControl(QStyle::CE_ToolButtonLabel, option);
}

QFont FontFittingCaptions(const QFont& font, const QList<TSpeedButton*>& buttons) {
  return ShrunkToFit(font, [&buttons](const QFont& candidate) {
    return std::all_of(buttons.begin(), buttons.end(), [&candidate](const TSpeedButton* button) {
      return button->WidthNeeded(candidate) <= button->width();
    });
  });
}

}  // namespace norvane
