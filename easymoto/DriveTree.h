// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes used on a directory phone's drives, kept as running figures: one
// count at the start, then inotify on every folder of the drives, and a
// re-read of only the folder an event names.
#pragma once

#include "FolderAccess.h"
#include "PhoneStore.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace easymoto {

// Two sides. The driver (the library's thread, or the caller when no thread
// runs) counts, reads events and re-reads folders; it alone changes the
// table of folders, under the lock. Callers read the figures and report
// their own deletions, under the lock, which is never held across a walk.
class DriveWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit DriveWatch(std::filesystem::path dir);

    // Driver side.
    int descriptor() const { return inotify_.get(); }
    // Counts the drives afresh with new watches; the figures so far stand
    // until it is done. Detached: drops the watches and keeps the figures.
    void rebuild(bool attached);
    // Applies the pending events. False when only a rebuild can catch up.
    bool catchUp();
    // When to count again because a folder could not be watched.
    std::optional<Clock::time_point> retryAt() const;

    // Caller side. True once every drive has been counted (or found faulty).
    bool counted() const;
    // A drive's used bytes or its fault; EASYMOTO_E_NO_PHONE before its first count.
    Result<std::int64_t> used(std::size_t drive) const;
    // Removes a file of size bytes from the drive's folder and takes it off
    // the figure at once. An EASYMOTO_* code.
    std::int32_t remove(int folder, const std::string &name, std::int64_t size);

private:
    struct Folder {
        int parent = -1; // -1: a drive's own folder
        std::size_t drive = 0;
        int depth = 0;
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        int watch = -1;
        std::int64_t bytes = 0;      // regular files right inside
        std::uint64_t deletions = 0; // by the library, to spot a stale re-read
        std::vector<int> children;
        // The driver's alone. The size of each regular file right inside, by
        // inode and sorted: a re-read then needs to look only at files that
        // are new or that an event named.
        std::vector<std::pair<ino_t, std::int64_t>> sizes;
        std::set<std::string, std::less<>> named;
        bool lookAtAll = false; // too many named to keep
    };
    struct Drive {
        std::int32_t code = EASYMOTO_E_NO_PHONE; // until counted
        std::int64_t used = 0;                   // the figure callers see
        std::int64_t fresh = 0;                  // the count under way during a rebuild
        bool rebuilding = false;
    };

    // Driver side, all of them.
    void rescan(int id);
    void scan(int id, int fd);
    void addFolder(int parentFd, const std::string &name, int parent, std::size_t drive, int depth);
    void removeTree(int id);
    void markParent(int id);
    void noteNamed(int id, std::string_view name);
    void add(Drive &drive, std::int64_t delta);

    std::filesystem::path dir_;
    UniqueFd inotify_;
    std::unordered_map<int, int> byWatch_; // watch descriptor -> folder
    std::set<int> dirty_;
    bool needsRebuild_ = false;
    int nextId_ = 0;

    mutable std::mutex mutex_;
    std::unordered_map<int, Folder> folders_;
    std::map<std::pair<dev_t, ino_t>, int> byInode_;
    std::array<Drive, Drives.size()> drives_{};
    std::optional<Clock::time_point> retryAt_;
};

} // namespace easymoto
