// SPDX-License-Identifier: GPL-3.0-or-later
#include "Inotify.h"

#include <string>

namespace easymoto {

int watchFolder(int inotify, int fd, std::uint32_t mask)
{
    // Through /proc the watch lands on the folder already opened without
    // following links, not on whatever the path names now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::inotify_add_watch(inotify, self.c_str(), mask | IN_ONLYDIR);
}

} // namespace easymoto
