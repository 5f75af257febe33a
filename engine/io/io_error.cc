/*
 * Turns a failed IoStatus into an exception in two stages: the refusal is looked at first, and
 * where it settles nothing, the step that failed picks the error.
 */
#include "engine/io/io_error.h"

namespace norvane {

SkippedFile LinkLeavesTree(std::string_view file_name) {
  const std::string message = "Verknüpfung " + std::string(file_name) + " führt aus dem Verzeichnis und wird übersprungen";
  return SkippedFile(Error::NamingFile(message, 0));
}

SkippedFile ForeignHardLink(std::string_view file_name) {
  const std::string message = "Datei " + std::string(file_name) +
                              " ist ein harter Link auf die Datei eines anderen Benutzers und wird übersprungen";
  return SkippedFile(Error::NamingFile(message, 0));
}

// Thrown rather than returned: a SkippedFile returned as an Error would be
// cut to one.
void ThrowIoError(const std::string& path, IoStep step, IoStatus status) {
  switch (status.refusal()) {
    case IoRefusal::kLeavesTree:
      throw LinkLeavesTree(path);
    case IoRefusal::kForeignHardLink:
      throw ForeignHardLink(path);
    case IoRefusal::kDirectoryReplaced:
    case IoRefusal::kChanged:
      throw ChangedDuringProcessing(path);
    case IoRefusal::kOpenForWriting:
      throw OpenForWritingElsewhere(path);
    // Only an update needs its own answer here: a refused link with EACCES under kOpenToRead goes
    // on to CannotOpen below, and under kOpenToCreate to CannotCreate, with the same errno.
    case IoRefusal::kLink:
      if (step == IoStep::kOpenToUpdate) throw CannotCreate(path, status.error());
      break;
    case IoRefusal::kLockedElsewhere:
    case IoRefusal::kNone:
      break;
  }
  switch (step) {
    case IoStep::kOpenToRead:
    case IoStep::kOpenToUpdate:
    case IoStep::kRead:
      throw CannotOpen(path, status.error());
    case IoStep::kOpenToCreate:
    case IoStep::kPrepare:
      throw CannotCreate(path, status.error());
    // Leaves the switch for the final throw, which takes neither path nor errno and also keeps the
    // [[noreturn]] promise, since no way through the function reaches its end.
    case IoStep::kSave:
      break;
  }
  throw StreamWriteError();
}

}  // namespace norvane
