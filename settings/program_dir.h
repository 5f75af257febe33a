// ProgramDir: the directory of the running executable, where the settings
// file lives.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

// The characters of `executable_path` up to and including its last "/";
// the empty text for a path without any "/" (the settings file is then looked
// up in the current directory).
std::string ProgramDirOf(std::string_view executable_path);

// ProgramDirOf the running executable's full path (/proc/self/exe).
std::string ProgramDir();

}  // namespace norvane
