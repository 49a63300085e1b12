// SPDX-License-Identifier: GPL-3.0-or-later
// Removing what a test or a benchmark made, however deep.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto::test {

namespace fs = std::filesystem;

// Removes path and everything under it, at any depth and whatever a failed
// test left unreadable, with two descriptors at a time: a test may have
// made paths longer than PATH_MAX, or lowered its descriptor limit.
inline void removeTree(const fs::path &path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (!error || !fs::exists(fs::symlink_status(path)))
        return;
    std::vector<std::string> names; // from path down to the folder open
    const auto open = [](int at, const char *name) {
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int fd = open(AT_FDCWD, path.c_str());
    if (fd < 0) {
        ::chmod(path.c_str(), 0700);
        fd = open(AT_FDCWD, path.c_str());
    }
    while (fd >= 0) {
        ::fchmod(fd, 0700);
        std::string folder; // a folder inside, to go down into
        if (DIR *listing = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) {
            while (const dirent *entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                if (::unlinkat(fd, entry->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
                    folder = entry->d_name;
                    break;
                }
            }
            ::closedir(listing);
        }
        if (!folder.empty()) {
            ::fchmodat(fd, folder.c_str(), 0700, 0);
            if (::unlinkat(fd, folder.c_str(), AT_REMOVEDIR) == 0)
                continue; // empty already
            const int down = open(fd, folder.c_str());
            if (down < 0) {
                ::close(fd); // not ours to remove: leave it
                break;
            }
            ::close(fd);
            fd = down;
            names.push_back(folder);
            continue;
        }
        // Empty: up, and remove it there.
        if (names.empty()) {
            ::close(fd);
            break;
        }
        const int up = open(fd, "..");
        ::close(fd);
        fd = up;
        if (fd >= 0)
            ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    fs::remove(path, error);
}

} // namespace easymoto::test
