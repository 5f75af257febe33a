#include "ui/info.h"

#include <QVBoxLayout>

#include "ui/application.h"

namespace norvane {
namespace {

// The outer (frame) geometry the window opens with the first time.
constexpr QRect kFrameGeometry(442, 203, 356, 294);

}  // namespace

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
      QStringLiteral("das Programm entstehen, wird keine Haftung übernommen. Legen "),
      QStringLiteral("Sie deshalb vor dem Erzeugen der Keywords Sicherungskopien "),
      QStringLiteral("Ihrer HTML-Dateien an. Das Programm darf frei weitergegeben werden."),
      QString(),
      QStringLiteral("Wer die Ausschlußliste um weitere Wörter ergänzt hat, schicke "),
      QStringLiteral("die Datei norvane.ini bitte an das Norvane-Projekt."),
      QString(),
      QStringLiteral("Have fun!"),
      QString(),
      QStringLiteral("Copyright 2026"),
      QStringLiteral("Das Norvane-Projekt"),
  };
  return lines;
}

TInfoFenster::TInfoFenster(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("InfoFenster"));
  setWindowTitle(QStringLiteral("Info"));
  setFont(FormFont());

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

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  setGeometry(kFrameGeometry);
  Memo1->setFocus();
}

void TInfoFenster::ShowInFront() {
  show();
  if (!placed_) PlaceFrame();
  raise();
  activateWindow();
}

void TInfoFenster::PlaceFrame() {
  // The design gives the outer size; the frame is only known once the window
  // manager has framed the window (without one it is empty).
  placed_ = true;
  const QSize frame_extra = frameGeometry().size() - geometry().size();
  resize(kFrameGeometry.size() - frame_extra);
  move(kFrameGeometry.topLeft());
}

}  // namespace norvane
