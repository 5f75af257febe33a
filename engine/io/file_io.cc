/*
 * Replaces a whole file through a HeldFile living for one statement.
 */
#include "engine/io/file_io.h"

namespace norvane {

void SaveFileAtomically(const std::string& path, std::string_view bytes) {
  HeldFile(path, FileAccess::kCreateOrUpdate).Replace(bytes);
}

}  // namespace norvane
