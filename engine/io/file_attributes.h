// What a file carries besides its bytes, read from one file and given to
// another: owner and group, extended attributes (ACLs among them) and the
// mode; and the flags and mount options that forbid replacing a file.
//
// The calls work on open descriptors only. Failures are IoStatus values;
// nothing throws.
#pragma once

#include <sys/stat.h>

#include "engine/io/io_status.h"

namespace norvane {

// Gives `target` the owner and group of `original`: root keeps both;
// another user can keep only a group they belong to and stays the owner
// (the kernel lets nobody else give a file away). Fails when not even the
// group can be kept.
IoStatus KeepOwnerAndGroup(int target, const struct stat& original);

// Gives `target` exactly the extended attributes of the file `source`, then
// the exact mode of `original` (set-id bits included): setting an ACL
// rewrites the mode's group bits, so the mode comes last. An attribute the
// process may not set (trusted.*, security.* without the privilege) is left
// out, but never an ACL: without it the plain mode bits could grant more than
// the ACL did. An access ACL `target` inherited from its directory's default
// ACL goes when `source` has none.
IoStatus CopyFileAttributes(int source, const struct stat& original, int target);

// Whether the file system holding `fd` is mounted read-only. A file can be
// bind-mounted read-only on its own, so a file is asked as well as its
// directory.
bool OnReadOnlyMount(int fd);

// Whether the file is immutable or append-only (chattr +i, +a); false on a
// file system without these flags.
bool IsImmutableOrAppendOnly(int fd);

}  // namespace norvane
