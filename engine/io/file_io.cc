#include "engine/io/file_io.h"

namespace norvane {

std::string ReadWholeFile(const std::string& path) { return HeldFile(path, FileAccess::kRead).ReadAll(); }

void SaveFileAtomically(const std::string& path, std::string_view bytes) {
  HeldFile(path, FileAccess::kCreateOrUpdate).Replace(bytes);
}

}  // namespace norvane
