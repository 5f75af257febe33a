// The one place where the file code's failures become norvane::Error: an
// IoStatus (engine/io/io_status.h), with the step that failed and the file's
// name as the user gave it, is turned into the German message the user sees.
// CannotOpen and CannotCreate carry the status's errno as reason().
#pragma once

#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/io/io_status.h"

namespace norvane {

// A file refused by the rules of a walk through a directory tree: it is
// passed over, with its message, rather than failed.
class SkippedFile : public Error {
 public:
  explicit SkippedFile(const Error& error) : Error(error) {}
};

// "Verknüpfung <name> führt aus dem Verzeichnis und wird übersprungen".
SkippedFile LinkLeavesTree(std::string_view file_name);
// "Datei <name> ist ein harter Link auf die Datei eines anderen Benutzers und
// wird übersprungen".
SkippedFile ForeignHardLink(std::string_view file_name);

// What the file code was doing when it failed.
enum class IoStep {
  kOpenToRead,    // opening a file to read it
  kOpenToUpdate,  // opening an existing file to replace it
  kOpenToCreate,  // opening a file to replace it or, where it is missing, create it
  kRead,          // reading the bytes of a file held open
  kPrepare,       // the refusals and the temporary file before a byte of a replacement is written
  kSave,          // writing, flushing and renaming a replacement
};

// Throws the Error for `status` (not ok) of `step` on the file `path`:
// the refusal's own message where a rule refused the file (a SkippedFile for
// the walk's rules, ChangedDuringProcessing, OpenForWritingElsewhere);
// otherwise CannotOpen for an open to read or update and for a read,
// CannotCreate for an open to create and for kPrepare, and StreamWriteError
// for kSave. A link the protected_symlinks rule does not follow refuses an
// update as CannotCreate: it is the save that is refused.
[[noreturn]] void ThrowIoError(const std::string& path, IoStep step, IoStatus status);

}  // namespace norvane
