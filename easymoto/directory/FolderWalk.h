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
#include <memory_resource>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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

// Memory straight from the system, given back to it as soon as it is let
// go. What a walk holds comes from here: the allocator would keep it for the
// life of the process, resident where a thread's heap cannot shrink, and a
// walk of a folder of many long names would leave its peak behind.
class SystemPages final : public std::pmr::memory_resource {
private:
    // Whole pages, aligned to one: more than any of the walk's containers asks.
    void *do_allocate(std::size_t bytes, std::size_t /*alignment*/) override
    {
        void *pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        return pages;
    }
    void do_deallocate(void *pages, std::size_t bytes, std::size_t /*alignment*/) override { ::munmap(pages, bytes); }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
};

// The folders on the way from the top down to the one read last. No folder
// points to another: each level is its identity, to check a climb by "..",
// and where its name ends in the path, which holds the names. A way of any
// depth costs its path and two words a level, and goes with no recursion.
struct WalkWay {
    struct Level {
        FileId id;                // as it was entered
        std::size_t pathSize = 0; // its path is path's first pathSize bytes
    };
    WalkWay(std::string_view top, std::pmr::memory_resource *memory)
        : path(top, memory)
        , levels(memory)
    {}

    std::pmr::string path;          // of the folder read last, or about to be
    std::pmr::vector<Level> levels; // by depth, the top at 0

    // The name of the folder at depth on the way, an ancestor of the one
    // about to be read.
    std::string name(std::size_t depth) const
    {
        const std::size_t from = levels[depth - 1].pathSize + 1;
        return std::string(std::string_view(path).substr(from, levels[depth].pathSize - from));
    }
    // The name of the folder about to be read, at depth: the end of path.
    std::string nameAtEnd(std::size_t depth) const
    {
        return std::string(std::string_view(path).substr(levels[depth - 1].pathSize + 1));
    }

    // The folder about to be read, at depth, was entered: the way now ends there.
    void enter(std::size_t depth, FileId id)
    {
        levels.resize(depth);
        levels.push_back({id, path.size()});
    }
};

// Folders met and not yet read, the last met first: their names one after
// another in buffers of a fixed size, so that a level of many folders costs
// its names and two words each, and never twice that while a buffer grows.
class PendingFolders {
public:
    explicit PendingFolders(std::pmr::memory_resource *memory)
        : chunks_(memory)
        , pending_(memory)
    {}

    bool empty() const { return pending_.empty(); }
    void push(std::string_view name, std::size_t depth)
    {
        if (chunks_.empty()) {
            addChunk(name.size());
        } else if (!chunks_[current_].empty() &&
                   chunks_[current_].size() + name.size() > chunks_[current_].capacity()) {
            if (++current_ == chunks_.size())
                addChunk(name.size());
        }
        pending_.push_back({chunks_[current_].size(), depth});
        chunks_[current_].append(name);
    }
    // The last one pushed: its name ends the buffer in use.
    std::size_t depth() const { return pending_.back().depth; }
    std::string_view name() const { return std::string_view(chunks_[current_]).substr(pending_.back().at); }
    void pop()
    {
        chunks_[current_].resize(pending_.back().at);
        pending_.pop_back();
        // An emptied buffer is kept for the next names: no buffer is made
        // and dropped again and again at the edge of one.
        if (chunks_[current_].empty() && current_ > 0)
            --current_;
    }

private:
    static constexpr std::size_t ChunkSize = 64 * 1024;

    void addChunk(std::size_t atLeast)
    {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(ChunkSize, atLeast));
    }

    struct Pending {
        std::size_t at; // where its name begins in the buffer in use
        std::size_t depth;
    };
    std::pmr::vector<std::pmr::string> chunks_;
    std::size_t current_ = 0; // the buffer in use; those after it are empty
    std::pmr::vector<Pending> pending_;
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

    explicit HeldFolders(UniqueFd top) { held_.push_back({0, std::move(top)}); }

    // The folder at depth whose path way.path now is, its parent on the way:
    // its descriptor, held until a later open drops it. The way's levels
    // from depth down are still the last folder's, which a climb checks.
    Result<int> open(const WalkWay &way, std::size_t depth)
    {
        const std::size_t parent = depth - 1;
        std::optional<Held> below;
        while (held_.back().depth > parent) {
            below = std::move(held_.back());
            held_.pop_back();
        }
        if (held_.back().depth < parent && !(below && climb(way, std::move(*below), parent))) {
            const auto opened = descend(way, parent);
            if (!opened.ok())
                return Result<int>::failure(opened.code);
        }
        auto opened = openFolder(held_.back().fd.get(), way.nameAtEnd(depth));
        if (!opened.ok())
            return Result<int>::failure(opened.code);
        hold(depth, std::move(opened.value));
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
        std::size_t depth;
        UniqueFd fd;
    };

    // From a held folder up to its ancestor at depth, by "..": false when a
    // step does not lead to the folder that was listed there.
    bool climb(const WalkWay &way, Held from, std::size_t depth)
    {
        while (from.depth > depth) {
            UniqueFd up(::openat(from.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info = {};
            if (!up || ::fstat(up.get(), &info) != 0 || FileId::of(info) != way.levels[from.depth - 1].id)
                return false;
            from = {from.depth - 1, std::move(up)};
        }
        hold(from.depth, std::move(from.fd));
        return true;
    }

    // From the deepest held folder down to the one at depth on the way, by names.
    Result<int> descend(const WalkWay &way, std::size_t depth)
    {
        for (std::size_t next = held_.back().depth + 1; next <= depth; ++next) {
            auto opened = openFolder(held_.back().fd.get(), way.name(next));
            if (!opened.ok())
                return Result<int>::failure(opened.code);
            hold(next, std::move(opened.value));
        }
        return {EASYMOTO_OK, held_.back().fd.get()};
    }

    // Beyond MaxHeld, drops the one whose neighbours are nearest each other:
    // never the top, never the folder just opened. Those kept are spread out
    // along the way down, for a climb that finds the tree changed.
    void hold(std::size_t depth, UniqueFd fd)
    {
        held_.push_back({depth, std::move(fd)});
        if (held_.size() <= MaxHeld)
            return;
        std::size_t drop = 1;
        for (std::size_t i = 2; i + 1 < held_.size(); ++i)
            if (held_[i + 1].depth - held_[i - 1].depth < held_[drop + 1].depth - held_[drop - 1].depth)
                drop = i;
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(drop));
    }

    std::vector<Held> held_;
};

// Walks the folder open at top and, when nested, every folder under it.
// Depth first from a stack of its own, so any depth is walked with at most
// HeldFolders::MaxHeld descriptors and one more while a folder is listed,
// and with no recursion: the stack it takes is the same at any depth. It
// holds the identity of each folder entered, the path and the way down to
// the folder it reads, and the names of the folders still to be read, all in
// memory given back to the system when it ends; a folder is entered at most
// once (by device and inode) and a symlink never followed, so no
// arrangement of folders, links or mounts makes it loop. The visitor:
//   bool keepGoing()            asked before each folder and every 1024
//                               entries; false ends the walk
//   void file(path, name, st)   each regular file in it
//   void leftOut(path)          a folder that could not be opened or listed
//                               to its end: some or all of it is missing
//   void reading(id, done)      a folder entered, as its listing begins
//                               (done false) and once it is over (true)
// A path is the folder's: path for top itself, "path/x/y" below it.
// False when keepGoing ended it.
template <typename Visitor> bool walkFolders(UniqueFd top, const std::string &path, bool nested, Visitor &visitor)
{
    // First, so that it goes last: all the walk holds is in it.
    SystemPages pages;
    std::pmr::unsynchronized_pool_resource memory(&pages);
    WalkWay way(path, &memory);
    PendingFolders pending(&memory);
    HeldFolders held(std::move(top));
    std::pmr::set<FileId> entered(&memory);
    // The folder to read and its depth: the top first, entered unasked, so
    // that a walk always reads something.
    std::size_t depth = 0;
    Result<int> opened{EASYMOTO_OK, held.top()};
    while (true) {
        struct stat info = {};
        if (!opened.ok() || ::fstat(opened.value, &info) != 0) {
            if (opened.ok())
                held.dropLast();
            visitor.leftOut(way.path);
        } else if (!entered.insert(FileId::of(info)).second) {
            held.dropLast();
        } else {
            way.enter(depth, FileId::of(info));
            visitor.reading(FileId::of(info), false);
            const int fd = opened.value;
            const std::size_t below = depth + 1;
            bool stopped = false;
            bool unreadable = false;
            std::size_t seen = 0;
            const bool listed = forEachEntry(fd, [&](const char *name, unsigned char type) {
                EASYMOTO_HOOK(folderEntryHook, name, type);
                if (++seen % 1024 == 0 && !visitor.keepGoing())
                    return !(stopped = true);
                if (type == DT_DIR) {
                    if (nested)
                        pending.push(name, below);
                    return true;
                }
                if (type != DT_REG && type != DT_UNKNOWN)
                    return true; // symlinks and special files count for nothing
                struct stat each = {};
                if (::fstatat(fd, name, &each, AT_SYMLINK_NOFOLLOW) != 0)
                    unreadable = unreadable || errno != ENOENT; // gone since listed: fine
                else if (S_ISREG(each.st_mode))
                    visitor.file(way.path, name, each);
                else if (S_ISDIR(each.st_mode) && nested)
                    pending.push(name, below);
                return true;
            });
            if (stopped)
                return false;
            visitor.reading(FileId::of(info), true);
            if (!listed || unreadable)
                visitor.leftOut(way.path);
            EASYMOTO_HOOK(folderReadHook,
                          depth ? std::string_view(way.path).substr(way.levels[depth - 1].pathSize + 1)
                                : std::string_view(path));
        }
        if (pending.empty())
            return true;
        if (!visitor.keepGoing())
            return false;
        depth = pending.depth();
        way.path.resize(way.levels[depth - 1].pathSize);
        way.path.append("/").append(pending.name());
        pending.pop();
        opened = held.open(way, depth);
    }
}

} // namespace easymoto
