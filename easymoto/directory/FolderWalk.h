// SPDX-License-Identifier: GPL-3.0-or-later
// One pass over a tree of folders: the only way the library reads a folder.
#pragma once

#include "FileId.h"
#include "SafeOpen.h"
#include "TestHooks.h"
#include "UniqueFd.h"

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace easymoto {

// Hands each entry of the open folder but "." and ".." to onEntry(name,
// d_type), name ending in a NUL, which returns false to stop. False when the folder was not read to
// its end, or was stopped.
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
        if (name != "." && name != ".." && !onEntry(entry->d_name, entry->d_type))
            return false;
    }
}

// Walks the folder open at top and, when nested, every folder under it.
// Depth first from a stack of its own, so any depth is walked; a folder is
// entered at most once (by device and inode) and a symlink never followed,
// so no arrangement of folders, links or mounts makes it loop. The visitor:
//   bool keepGoing()            asked before each folder and every 1024
//                               entries; false ends the walk
//   void enter(int fd, path)    a folder about to be listed
//   void file(path, name, st)   each regular file in it
//   void leftOut(path)          a folder that could not be opened or listed
//                               to its end: some or all of it is missing
// A path is the folder's: path for top itself, "path/x/y" below it.
// False when keepGoing ended it.
template <typename Visitor> bool walkFolders(UniqueFd top, std::string path, bool nested, Visitor &visitor)
{
    struct Pending {
        std::shared_ptr<const UniqueFd> parent; // open until its last folder is
        std::string name;
        std::string path;
    };
    std::vector<Pending> stack;
    std::set<FileId> entered;
    auto folder = std::make_shared<const UniqueFd>(std::move(top));
    while (true) {
        struct stat info = {};
        if (::fstat(folder->get(), &info) != 0) {
            visitor.leftOut(path);
        } else if (entered.insert(FileId::of(info)).second) {
            visitor.enter(folder->get(), path);
            const auto push = [&](std::string_view name) {
                stack.push_back({folder, std::string(name), (path + '/').append(name)});
            };
            bool stopped = false;
            bool unreadable = false;
            std::size_t seen = 0;
            const bool listed = forEachEntry(folder->get(), [&](const char *name, unsigned char type) {
                if (++seen % 1024 == 0 && !visitor.keepGoing())
                    return !(stopped = true);
                if (type == DT_DIR) {
                    if (nested)
                        push(name);
                    return true;
                }
                if (type != DT_REG && type != DT_UNKNOWN)
                    return true; // symlinks and special files count for nothing
                struct stat each = {};
                if (::fstatat(folder->get(), name, &each, AT_SYMLINK_NOFOLLOW) != 0)
                    unreadable = unreadable || errno != ENOENT; // gone since listed: fine
                else if (S_ISREG(each.st_mode))
                    visitor.file(path, name, each);
                else if (S_ISDIR(each.st_mode) && nested)
                    push(name);
                return true;
            });
            if (stopped)
                return false;
            if (!listed || unreadable)
                visitor.leftOut(path);
            EASYMOTO_HOOK(folderReadHook, path.substr(path.rfind('/') + 1));
        }
        // The next folder that opens; any that does not is left out.
        folder.reset();
        while (!folder) {
            if (stack.empty())
                return true;
            if (!visitor.keepGoing())
                return false;
            Pending next = std::move(stack.back());
            stack.pop_back();
            auto opened = openFolder(next.parent->get(), next.name);
            path = std::move(next.path);
            if (opened.ok())
                folder = std::make_shared<const UniqueFd>(std::move(opened.value));
            else
                visitor.leftOut(path);
        }
    }
}

} // namespace easymoto
