// What the tests of the file code look at and no program needs: whether a
// file's bytes came as a mapping or as a copy, and the steps of
// HeldFile::WithBytes one by one, so a test can act between them.
#pragma once

#include "engine/io/file_io.h"

namespace norvane {

struct FileBytesTesting {
  static bool Mapped(const FileBytes& bytes) { return bytes.mapping_ != nullptr; }
};

struct HeldFileTesting {
  static int Read(HeldFile& file, FileBytes& out) { return file.Read(out); }
  static int EndRead(HeldFile& file, const FileBytes& bytes) { return file.EndRead(bytes); }
};

}  // namespace norvane
