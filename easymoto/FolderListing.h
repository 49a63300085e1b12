// SPDX-License-Identifier: GPL-3.0-or-later
// The one loop that reads a folder's entries.
#pragma once

#include "UniqueFd.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>

namespace easymoto {

// Hands each entry of the open folder but "." and ".." to onEntry(name,
// d_type, d_ino). False when the folder could not be read to its end.
template <typename OnEntry> bool forEachEntry(int folder, OnEntry &&onEntry)
{
    // fdopendir owns the descriptor it is given: give it a copy.
    UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::fdopendir(copy.get()), &::closedir);
    if (!listing)
        return false;
    copy.release();
    while (true) {
        errno = 0;
        const dirent *entry = ::readdir(listing.get());
        if (!entry)
            return errno == 0;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            onEntry(name, entry->d_type, entry->d_ino);
    }
}

} // namespace easymoto
