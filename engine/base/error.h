// Norvane's one exception type and the German messages the user can meet.
//
// Every failure in the engine, the settings store and the command line is an
// Error whose what() is the complete German message (UTF-8). The application
// object shows it in its error box and the command on standard error
// (MessageOf). Below them an Error is caught only where one page's failure
// is that page's outcome and the run goes on (a batch of pages, the
// command's run over many pages), and it is passed on whole. An Error also says whether its message names the file it is about
// and which operating-system error lies behind it, so the command can name
// the file and the reason where the message does not; the window shows the
// message alone.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvane {

class Error : public std::runtime_error {
 public:
  // A message that names no file.
  explicit Error(const std::string& message) : std::runtime_error(message) {}

  // A message that names its file ("Datei <name> ..."), failed for `reason`.
  static Error NamingFile(const std::string& message, int reason) {
    Error error(message);
    error.names_file_ = true;
    error.reason_ = reason;
    return error;
  }

  // Whether the message names the file it is about, so a report on one of
  // many files needs no name in front of it.
  bool names_file() const { return names_file_; }

  // The errno behind the failure, 0 when there is none or it is not known.
  // The message leaves it out; ReasonText says it in words.
  int reason() const { return reason_; }

 private:
  bool names_file_ = false;
  int reason_ = 0;
};

// "Datei <name> kann nicht geöffnet werden": a page or settings file could not
// be loaded, for `reason` (an errno, 0 when unknown). The name is shown
// exactly as it was passed in.
Error CannotOpen(std::string_view file_name, int reason = 0);

// "Datei <name> kann nicht erstellt werden": a file could not be (re)written,
// or writing it was refused because it is protected, for `reason` (an errno,
// 0 when unknown).
Error CannotCreate(std::string_view file_name, int reason = 0);

// "Der Index der Liste überschreitet das Maximum (-1)": a page without
// keywords line.
Error NoKeywordsLine();

// "Stream-Write-Fehler": writing a file stopped part-way.
Error StreamWriteError();

// "Datei <name> wurde während der Bearbeitung geändert": another program
// changed, replaced, moved or deleted the file while Norvane read or
// rewrote it; the file is left as that program left it.
Error ChangedDuringProcessing(std::string_view file_name);

// "Datei <name> ist in einem anderen Programm zum Schreiben geöffnet":
// another program holds the file open for writing (or mapped writable), so
// it may be changing it without a trace in its times; the file is left
// alone.
Error OpenForWritingElsewhere(std::string_view file_name);
// "Datei <name> ist zu lang für eine Ausschlußliste: ...": an exclusion
// list beyond its bounds (exclusion_store.h), which the message states.
Error ExclusionListTooLong(std::string_view file_name);

// "Zu wenig Arbeitsspeicher": a page needed more memory than there is.
Error OutOfMemory();

// A page in an encoding Norvane cannot rewrite without damaging it (UTF-16 or
// UTF-32, recognised by its byte order mark).
Error UnsupportedEncoding(std::string_view file_name, std::string_view encoding);

// The German message for an operating-system error (errno) of opening or
// reading a file: "Datei nicht gefunden", "Dateizugriff verweigert", ...,
// "E/A-Fehler <code>" for the codes without a text of their own.
Error IoError(int errno_value);

// The message text of IoError, for callers that put it into a sentence.
std::string IoErrorText(int errno_value);

// Why a file could not be opened or created, in German, for the command to
// put after a message: IoErrorText, but exact where the window's run-time
// texts lump causes together ("Ist ein Verzeichnis", "Dateiname zu lang",
// "Dateisystem nur lesbar", ...).
std::string ReasonText(int errno_value);

// A message as the user is shown it, in the error box and on the command
// line: "." is appended when the message is not empty and its last byte is
// greater than "." (so "...(-1)" and "..." stay, "...werden" gets one).
std::string WithFullStop(std::string_view message);

// The message the user is shown for an exception caught at the top: an
// Error's own text, OutOfMemory's for a failed allocation, what() of any
// other exception.
std::string MessageOf(const std::exception& error);

}  // namespace norvane
