/*
 * Builds the German error messages and translates errno values into text. Sentences about a named
 * file go through one helper, which also stores the errno in the Error. The errno texts come in
 * two layers: ReasonText answers the codes it words more exactly and hands the rest to
 * IoErrorText.
 */
#include "engine/base/error.h"

#include <cerrno>
#include <new>

namespace norvane {
namespace {

// Joins "Datei ", the name and the predicate with single blanks, so a predicate starts at its verb
// and carries no full stop. With `reason` left at 0 the Error names its file but reports no errno.
Error InFileSentence(std::string_view file_name, std::string_view predicate, int reason = 0) {
  std::string message = "Datei ";
  message.append(file_name);
  message += ' ';
  message.append(predicate);
  return Error::NamingFile(message, reason);
}

}  // namespace

Error CannotOpen(std::string_view file_name, int reason) {
  return InFileSentence(file_name, "kann nicht geöffnet werden", reason);
}

Error CannotCreate(std::string_view file_name, int reason) {
  return InFileSentence(file_name, "kann nicht erstellt werden", reason);
}

Error NoKeywordsLine() { return Error("Der Index der Liste überschreitet das Maximum (-1)"); }

Error StreamWriteError() { return Error("Stream-Write-Fehler"); }

Error ChangedDuringProcessing(std::string_view file_name) {
  return InFileSentence(file_name, "wurde während der Bearbeitung geändert");
}

Error OpenForWritingElsewhere(std::string_view file_name) {
  return InFileSentence(file_name, "ist in einem anderen Programm zum Schreiben geöffnet");
}

Error ExclusionListTooLong(std::string_view file_name) {
  return InFileSentence(file_name, "ist zu lang für eine Ausschlußliste: höchstens 64 MiB und 1 MiB je Zeile");
}

Error OutOfMemory() { return Error("Zu wenig Arbeitsspeicher"); }

Error UnsupportedEncoding(std::string_view file_name, std::string_view encoding) {
  std::string predicate = "ist in ";
  predicate.append(encoding);
  predicate += " kodiert und kann nicht bearbeitet werden (nur Windows-1252 und UTF-8)";
  return InFileSentence(file_name, predicate);
}

// Several codes share one text, so the errno can't be told from the result; only the default case
// shows the number.
std::string IoErrorText(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return "Datei nicht gefunden";
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
      return "Ungültiger Dateiname";
    case EMFILE:
    case ENFILE:
      return "Zu viele geöffnete Dateien";
    case EACCES:
    case EPERM:
    case EISDIR:
      return "Dateizugriff verweigert";
    case ENOSPC:
      return "Zu wenig Speicherplatz";
    default:
      return "E/A-Fehler " + std::to_string(errno_value);
  }
}

// The errno survives only in the text: reason() of this Error is 0, and names_file() is false.
Error IoError(int errno_value) { return Error(IoErrorText(errno_value)); }

// A case here takes precedence over IoErrorText's: EISDIR gives "Ist ein Verzeichnis" instead of
// "Dateizugriff verweigert", while ENOENT falls through to the shared text.
std::string ReasonText(int errno_value) {
  switch (errno_value) {
    case EISDIR:
      return "Ist ein Verzeichnis";
    case ENOTDIR:
      return "Ein Teil des Pfades ist kein Verzeichnis";
    case ENAMETOOLONG:
      return "Dateiname zu lang";
    case ELOOP:
      return "Zu viele symbolische Verknüpfungen";
    case EROFS:
      return "Dateisystem nur lesbar";
    case EDQUOT:
      return "Kontingent überschritten";
    case EIO:
      return "Ein-/Ausgabefehler des Datenträgers";
    default:
      return IoErrorText(errno_value);
  }
}

std::string WithFullStop(std::string_view message) {
  std::string shown(message);
  // The cast matters for UTF-8: where char is signed, the last byte of an umlaut would be negative
  // and compare below '.'. A final ')' (0x29) lies below '.' (0x2E) and gets no stop.
  if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') shown += '.';
  return shown;
}

std::string MessageOf(const std::exception& error) {
  // The standard's what() for a failed allocation isn't German, hence the replacement; the cast
  // matches types derived from bad_alloc too. The text is copied into the returned string before
  // the temporary Error is destroyed.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return OutOfMemory().what();
  return error.what();
}

}  // namespace norvane
