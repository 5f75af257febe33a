// What norvane-cli reads besides the pages and the settings file, which go
// through HeldFile: standard input ("-", as a page or as the exclusion list)
// and an exclusion list that is no regular file (/dev/null, a pipe such as
// "<(printf 'Foo\n')"). These are read as they come, to their end; they can
// neither be locked nor checked for changes, and nothing is written back.
//
// Errors are norvane::Error: CannotOpen(name, errno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norvane::cli {

// Every byte from `fd` up to its end, or only the first `limit` + 1 once
// more than `limit` come; `name` names it in the message.
std::string ReadToEnd(int fd, const std::string& name, std::size_t limit = SIZE_MAX);

// The exclusion list of -x: `path` "-" is standard input (`input_fd`); a
// regular file or a directory is read as the window reads norvane.ini
// (ReadExclusionFile); anything else is opened and read to its end.
std::vector<std::string> ReadExclusionList(const std::string& path, int input_fd);

}  // namespace norvane::cli
