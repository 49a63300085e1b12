// SPDX-License-Identifier: GPL-3.0-or-later
// One pass over a tree of folders: the only way the library reads a folder.
#pragma once

#include "FileId.h"
#include "SafeOpen.h"
#include "TestHooks.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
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

// A folder of a walk, by name under its parent: folders still to be read
// hold names, not descriptors, so a tree of any shape costs a handful.
struct WalkFolder {
    std::shared_ptr<const WalkFolder> parent; // none for the top
    std::string name;
    std::size_t depth = 0;
    FileId parentId;          // the parent as it was listed
    std::size_t pathSize = 0; // of its path, which the walk keeps one of
};

// Descriptors of some of the current folder's ancestors, the top always
// among them, at most MaxHeld. The walk is depth first, so the next folder's
// parent is always on the way down to the last one entered: it is held, or
// reached by climbing ".." from a folder held below it (each step checked
// against the folder listed there), or else by opening names down from one
// held above it, one name at a time and never through a symlink, so that
// every open stays beneath the top.
class HeldFolders {
public:
    static constexpr std::size_t MaxHeld = 12;

    HeldFolders(std::shared_ptr<const WalkFolder> top, UniqueFd fd)
    {
        held_.push_back({std::move(top), std::move(fd)});
    }

    // The folder's descriptor, held until a later open drops it.
    Result<int> open(const std::shared_ptr<const WalkFolder> &folder)
    {
        const std::size_t depth = folder->depth - 1; // its parent's
        std::optional<Held> below;
        while (held_.back().folder->depth > depth) {
            below = std::move(held_.back());
            held_.pop_back();
        }
        if (held_.back().folder->depth < depth && !(below && climb(std::move(*below), depth))) {
            const auto opened = descend(folder->parent);
            if (!opened.ok())
                return Result<int>::failure(opened.code);
        }
        auto opened = openFolder(held_.back().fd.get(), folder->name);
        if (!opened.ok())
            return Result<int>::failure(opened.code);
        hold(folder, std::move(opened.value));
        return {EASYMOTO_OK, held_.back().fd.get()};
    }

    int top() const { return held_.front().fd.get(); }

    // The folder just opened is not to be entered: it leads nowhere.
    void dropLast()
    {
        if (held_.size() > 1)
            held_.pop_back();
    }

private:
    struct Held {
        std::shared_ptr<const WalkFolder> folder;
        UniqueFd fd;
    };

    // From a held folder up to its ancestor at depth, by "..": false when a
    // step does not lead to the folder that was listed there.
    bool climb(Held from, std::size_t depth)
    {
        while (from.folder->depth > depth) {
            UniqueFd up(::openat(from.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info = {};
            if (!up || ::fstat(up.get(), &info) != 0 || FileId::of(info) != from.folder->parentId)
                return false;
            from = {from.folder->parent, std::move(up)};
        }
        hold(std::move(from.folder), std::move(from.fd));
        return true;
    }

    // From the deepest held folder down to folder, by names.
    Result<int> descend(const std::shared_ptr<const WalkFolder> &folder)
    {
        std::vector<std::shared_ptr<const WalkFolder>> missing;
        for (auto at = folder; at->depth > held_.back().folder->depth; at = at->parent)
            missing.push_back(at);
        for (auto next = missing.rbegin(); next != missing.rend(); ++next) {
            auto opened = openFolder(held_.back().fd.get(), (*next)->name);
            if (!opened.ok())
                return Result<int>::failure(opened.code);
            hold(*next, std::move(opened.value));
        }
        return {EASYMOTO_OK, held_.back().fd.get()};
    }

    // Beyond MaxHeld, drops the one whose neighbours are nearest each other:
    // never the top, never the folder just opened. Those kept are spread out
    // along the way down, for a climb that finds the tree changed.
    void hold(std::shared_ptr<const WalkFolder> folder, UniqueFd fd)
    {
        held_.push_back({std::move(folder), std::move(fd)});
        if (held_.size() <= MaxHeld)
            return;
        std::size_t drop = 1;
        for (std::size_t i = 2; i + 1 < held_.size(); ++i)
            if (held_[i + 1].folder->depth - held_[i - 1].folder->depth <
                held_[drop + 1].folder->depth - held_[drop - 1].folder->depth)
                drop = i;
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(drop));
    }

    std::vector<Held> held_;
};

// Walks the folder open at top and, when nested, every folder under it.
// Depth first from a stack of its own, so any depth is walked with at most
// HeldFolders::MaxHeld descriptors and one more while a folder is listed; a
// folder is entered at most once (by device and inode) and a symlink never
// followed, so no arrangement of folders, links or mounts makes it loop. The visitor:
//   bool keepGoing()            asked before each folder and every 1024
//                               entries; false ends the walk
//   void file(path, name, st)   each regular file in it
//   void leftOut(path)          a folder that could not be opened or listed
//                               to its end: some or all of it is missing
// A path is the folder's: path for top itself, "path/x/y" below it.
// False when keepGoing ended it.
template <typename Visitor> bool walkFolders(UniqueFd top, const std::string &path, bool nested, Visitor &visitor)
{
    // The path of the folder read last; the next one's parent is on it.
    std::string here = path;
    std::vector<std::shared_ptr<const WalkFolder>> stack{
        std::make_shared<const WalkFolder>(WalkFolder{{}, {}, 0, {}, path.size()})};
    HeldFolders held(stack.back(), std::move(top));
    std::set<FileId> entered;
    while (!stack.empty()) {
        const auto folder = std::move(stack.back());
        stack.pop_back();
        // The top is entered unasked: a walk always reads something.
        if (folder->parent && !visitor.keepGoing())
            return false;
        if (folder->parent) {
            here.resize(folder->parent->pathSize);
            here.append("/").append(folder->name);
        }
        const auto opened = folder->parent ? held.open(folder) : Result<int>{EASYMOTO_OK, held.top()};
        struct stat info = {};
        if (!opened.ok() || ::fstat(opened.value, &info) != 0) {
            if (opened.ok())
                held.dropLast();
            visitor.leftOut(here);
            continue;
        }
        if (!entered.insert(FileId::of(info)).second) {
            held.dropLast();
            continue;
        }
        const int fd = opened.value;
        const auto push = [&](std::string_view name) {
            stack.push_back(std::make_shared<const WalkFolder>(WalkFolder{
                folder, std::string(name), folder->depth + 1, FileId::of(info), here.size() + 1 + name.size()}));
        };
        bool stopped = false;
        bool unreadable = false;
        std::size_t seen = 0;
        const bool listed = forEachEntry(fd, [&](const char *name, unsigned char type) {
            EASYMOTO_HOOK(folderEntryHook, name, type);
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
            if (::fstatat(fd, name, &each, AT_SYMLINK_NOFOLLOW) != 0)
                unreadable = unreadable || errno != ENOENT; // gone since listed: fine
            else if (S_ISREG(each.st_mode))
                visitor.file(here, name, each);
            else if (S_ISDIR(each.st_mode) && nested)
                push(name);
            return true;
        });
        if (stopped)
            return false;
        if (!listed || unreadable)
            visitor.leftOut(here);
        EASYMOTO_HOOK(folderReadHook, folder->parent ? std::string_view(folder->name) : std::string_view(path));
    }
    return true;
}

} // namespace easymoto
