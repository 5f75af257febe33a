#include "ui/group_box.h"

#include <QFontMetrics>
#include <QRegion>
#include <QStylePainter>
#include <qdrawutil.h>

namespace norvane {
namespace {

constexpr int kTitleIndent = 8;
// The gap the frame line leaves on either side of the title.
constexpr int kTitleGap = 2;

}  // namespace

TGroupBox::TGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QRect TGroupBox::TitleRect() const {
  const QFontMetrics metrics = fontMetrics();
  return {kTitleIndent, 0, metrics.horizontalAdvance(title()), metrics.height()};
}

void TGroupBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  const QRect title = TitleRect();

  // An etched line drawn here, not by the style: styles that set the title
  // above the frame also move their frame down to make room for it.
  painter.save();
  painter.setClipRegion(QRegion(rect()).subtracted(title.adjusted(-kTitleGap, 0, kTitleGap, 0)));
  qDrawShadeRect(&painter, rect().adjusted(0, title.height() / 2, 0, 0), palette(), /*sunken=*/true, 1);
  painter.restore();

  painter.drawItemText(title, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), this->title(),
                       QPalette::WindowText);
}

}  // namespace norvane
