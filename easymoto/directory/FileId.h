// SPDX-License-Identifier: GPL-3.0-or-later
// A file or folder as storage knows it, whatever its names.
#pragma once

#include <compare>

#include <sys/stat.h>
#include <sys/types.h>

namespace easymoto {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    static FileId of(const struct stat &info) { return {info.st_dev, info.st_ino}; }
    auto operator<=>(const FileId &) const = default;
};

} // namespace easymoto
