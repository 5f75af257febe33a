// What the tests of HeldFile look at and no program needs: the steps of
// HeldFile::WithBytes one by one, so a test can act between them.
#pragma once

#include "engine/io/held_file.h"

namespace norvane {

struct HeldFileTesting {
  static IoStatus Read(HeldFile& file, FileBytes& out) { return file.Read(out); }
  static IoStatus EndRead(HeldFile& file, const FileBytes& bytes) { return file.EndRead(bytes); }
};

}  // namespace norvane
