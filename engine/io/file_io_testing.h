// What the tests of the file code look at and no program needs: whether a
// file's bytes came as a mapping or as a copy.
#pragma once

#include "engine/io/file_io.h"

namespace norvane {

struct FileBytesTesting {
  static bool Mapped(const FileBytes& bytes) { return bytes.mapping_ != nullptr; }
};

}  // namespace norvane
