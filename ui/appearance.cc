/*
 * Helpers for how windows look and where they open: fonts, positions, icons and text of uncertain
 * encoding. Placement has two halves: PlacedOnScreen collects the screens' available areas and
 * FittedPosition does the arithmetic on them, while WhenFramed reports the size the window frame
 * adds once it is known.
 */
#include "ui/appearance.h"

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <string>

#include "engine/text/text_encoding.h"

namespace norvane {
namespace {

// The length of the UTF-8 sequence `lead` starts, or 0 for a byte that
// starts none.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they count as no lead byte, as do the values
  // above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

QFont FormFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFormFontPixels);
  return font;
}

QPoint FittedPosition(const QRect& frame, const QList<QRect>& areas) {
  if (areas.isEmpty()) return frame.topLeft();
  QRect area = areas.first();
  // Starting at zero with a strict comparison keeps the first area when nothing overlaps, and the
  // earlier one on a tie.
  qint64 most = 0;
  for (const QRect& candidate : areas) {
    const QRect shared = candidate.intersected(frame);
    const qint64 size = qint64{shared.width()} * shared.height();
    if (size > most) {
      most = size;
      area = candidate;
    }
  }
  // Right and bottom first, so a window larger than the screen ends up
  // with its top-left corner (title bar, close box) on it.
  const int left = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
  // Uses top + height because QRect's bottom() is one less. A frame 317 high at 400 in an area 512
  // high gives min(400, 195) = 195.
  const int top = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
  return {left, top};
}

QPoint PlacedOnScreen(const QRect& frame) {
  QList<QRect> areas;
  // The primary screen goes first because FittedPosition falls back to the first area.
  if (const QScreen* primary = QGuiApplication::primaryScreen()) areas << primary->availableGeometry();
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen != QGuiApplication::primaryScreen()) areas << screen->availableGeometry();
  }
  return FittedPosition(frame, areas);
}

namespace {

// Watches a window's show and move events until its frame is known.
class FrameWatcher : public QObject {
 public:
  FrameWatcher(QWidget* window, std::function<void(QSize)> framed)
      : QObject(window), window_(window), framed_(std::move(framed)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool placed = event->type() == QEvent::Show || event->type() == QEvent::Move;
    // The difference stays zero until the frame's margins are known, so events before that are
    // passed over.
    const QSize frame = window_->frameGeometry().size() - window_->size();
    if (watched == window_ && placed && window_->isVisible() && !frame.isNull()) {
      // Stop watching before the callback runs: if it moves the window, the new move event must
      // not call it again. Deletion is deferred because this object's own method is still running.
      window_->removeEventFilter(this);
      deleteLater();
      framed_(frame);
    }
    return false;
  }

 private:
  QWidget* window_;
  std::function<void(QSize)> framed_;
};

}  // namespace

// The window owns the watcher, which deletes itself after its one report.
void WhenFramed(QWidget* window, std::function<void(QSize frame)> framed) { new FrameWatcher(window, std::move(framed)); }

// The smallest size is returned without being tested, so the result may still not fit.
QFont ShrunkToFit(QFont font, int smallest_pixels, const std::function<bool(const QFont&)>& fits) {
  while (font.pixelSize() > smallest_pixels && !fits(font)) font.setPixelSize(font.pixelSize() - 1);
  return font;
}

QString ShownText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  std::string utf8;
  utf8.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(bytes[i]));
    // The lead byte gives just a length; the whole sequence must be valid too. In 0xE9 'a' 'b' it
    // is not, so 0xE9 alone is read as Windows-1252 and 'a' is looked at next.
    if (length > 0 && IsValidUtf8(bytes.substr(i, length))) {
      utf8 += bytes.substr(i, length);
      i += length;
    } else {
      utf8 += Windows1252ToUtf8(bytes.substr(i, 1));
      ++i;
    }
  }
  return QString::fromStdString(utf8);
}

QIcon GlyphIcon(const QString& file_name) {
  const QImage strip(file_name);
  if (strip.isNull()) return {};
  const int side = strip.height();
  const QColor transparent = strip.pixelColor(0, side - 1);
  QIcon icon;
  // The strip holds square pictures side by side: 32 x 16 gives a normal and a disabled one, 16 x
  // 16 just the normal one.
  for (int i = 0; i < 2 && (i + 1) * side <= strip.width(); ++i) {
    QPixmap picture = QPixmap::fromImage(strip.copy(i * side, 0, side, side));
    picture.setMask(picture.createMaskFromColor(transparent));
    icon.addPixmap(picture, i == 0 ? QIcon::Normal : QIcon::Disabled);
  }
  return icon;
}

}  // namespace norvane
