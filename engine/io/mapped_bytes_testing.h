// What the tests of FileBytes look at and no program needs: whether a
// file's bytes came as a mapping or as a copy.
#pragma once

#include "engine/io/mapped_bytes.h"

namespace norvane {

struct FileBytesTesting {
  static bool Mapped(const FileBytes& bytes) { return bytes.mapping_ != nullptr; }
};

}  // namespace norvane
