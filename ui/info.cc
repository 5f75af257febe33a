#include "ui/info.h"

#include <QFontMetrics>
#include <QKeySequence>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "engine/base/program_info.h"
#include "ui/appearance.h"

namespace norvane {
namespace {

// The outer (frame) geometry the window opens with the first time.
constexpr QRect kFrameGeometry(442, 203, 356, 294);
// What a sizeable tool window's frame takes off the outer width.
constexpr int kFrameWidthAllowance = 8;
// Below this height a text is unreadable anyway.
constexpr int kSmallestReadablePixels = 8;

// Whether every line of the text fits the memo's width at the designed size
// without wrapping (a line's trailing blank may overhang).
bool LinesFit(const QFont& font, int text_width) {
  const QFontMetrics metrics(font);
  for (const QString& line : InfoLines()) {
    if (metrics.horizontalAdvance(line.trimmed()) > text_width) return false;
  }
  return true;
}

// The width the memo leaves its text when the window has its designed size:
// the outer width less the frame, the memo's scroll bar, frame and margins.
int DesignedTextWidth() {
  const QPlainTextEdit memo;
  return kFrameGeometry.width() - kFrameWidthAllowance - memo.style()->pixelMetric(QStyle::PM_ScrollBarExtent) -
         2 * memo.frameWidth() - 2 * static_cast<int>(memo.document()->documentMargin());
}

}  // namespace

QFont InfoTextFont() {
  const int text_width = DesignedTextWidth();
  return ShrunkToFit(FormFont(), kSmallestReadablePixels,
                     [text_width](const QFont& font) { return LinesFit(font, text_width); });
}

const QStringList& InfoLines() {
  static const QStringList lines = {
      QStringLiteral("Dieses Programm erstellt automatisch aus dem Text einer "),
      QStringLiteral("HTML-Datei Keywords für die Meta-Angabe im head der Datei."),
      QString(),
      QStringLiteral("Um die Keywords zu erstellen werden alle Wörter, die mit einem "),
      QStringLiteral("großen Buchstaben anfangen und nicht innerhalb von "),
      QStringLiteral("HTML-tags (also zwischen < und >) stehen verwendet. Da aber "),
      QStringLiteral("auch für Keywords nicht geeignete Wörter, an Satzanfängen "),
      QStringLiteral("großgeschrieben werden, können solche typischen Wörter "),
      QStringLiteral("herrausgefiltert werden. Diese werden in der Ausschlußliste "),
      QStringLiteral("angegeben und in der Datei norvane.ini gespeichert. Wörter "),
      QStringLiteral("die weniger als drei Buchstaben haben, werden ebenfalls nicht "),
      QStringLiteral("verwendet."),
      QString(),
      QStringLiteral("Eventuell vorhandene Keywords in der Datei bleiben erhalten, "),
      QStringLiteral("die neu erzeugten Keywords werden dahinter in alphabetischer "),
      QStringLiteral("Reihenfolge angefügt."),
      QString(),
      QStringLiteral("Das Programm sucht in der HTML-Datei nach der Zeichenfolge "),
      QStringLiteral("<META name=\"keywords\" content=\"\">, wobei bei content "),
      QStringLiteral("bereits Keywords vorhanden sein dürfen. Nach "),
      QStringLiteral("Groß/Kleinschreibung wird dabei nicht unterschieden, die "),
      QStringLiteral("Zeichenfolge aber muß stimmen. Findet das Programm die "),
      QStringLiteral("entsprechende Zeile nicht so erscheint eine Fehlermeldung, "),
      QStringLiteral("daß der Index der Liste das Maximum überschreitet. Dieser "),
      QStringLiteral("Fehler wird möglicherweise in einer späteren Version behoben."),
      QString(),
      QStringLiteral("Die Benutzung des Programms ist kostenlos und geschieht auf "),
      QStringLiteral("eigene Gefahr. Für Schäden an Dateien oder Daten, die durch "),
      QStringLiteral("das Programm entstehen, wird keine Haftung übernommen. "),
      QStringLiteral("Legen Sie vor dem Erzeugen der Keywords Sicherungskopien der "),
      QStringLiteral("HTML-Dateien an. Das Programm darf frei weitergegeben werden."),
      QString(),
      QStringLiteral("Wer die Ausschlußliste um weitere Wörter ergänzt hat, schicke "),
      QStringLiteral("die Datei norvane.ini bitte über " NORVANE_HOMEPAGE),
      QString(),
      QStringLiteral("Have fun!"),
      QString(),
      QStringLiteral("Copyright 2026"),
      QStringLiteral("Das Norvane-Projekt, " NORVANE_HOMEPAGE),
  };
  return lines;
}

TInfoFenster::TInfoFenster(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("InfoFenster"));
  setWindowTitle(QStringLiteral("Info"));
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  // Read-only, yet the text can be selected and copied with mouse or keyboard.
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setBackgroundRole(QPalette::Window);
  QPalette palette = Memo1->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  Memo1->setPalette(palette);
  Memo1->setPlainText(InfoLines().join(QLatin1Char('\n')));

  setFont(InfoTextFont());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  // The design gives the outer size. Until the window manager has framed the
  // window the client takes all of it; once the frame is known the client
  // shrinks by it.
  resize(kFrameGeometry.size());
  move(PlacedOnScreen(kFrameGeometry));
  WhenFramed(this, [this](QSize frame) {
    resize(kFrameGeometry.size() - frame);
    move(PlacedOnScreen(kFrameGeometry));
  });
  Memo1->setFocus();

  // Esc closes it, as it closes a dialog; the window has no close button of
  // its own, and a window manager may offer none for a tool window.
  auto* close_on_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close_on_escape, &QShortcut::activated, this, &QWidget::close);
}

void TInfoFenster::ShowInFront() {
  show();
  raise();
  activateWindow();
}


}  // namespace norvane
