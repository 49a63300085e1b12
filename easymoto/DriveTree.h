// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes used on a directory phone's drives, as the library's thread
// alone keeps them: every folder of the drives, watched with inotify before
// it is read, and read again when an event names it. Not thread-safe, and
// it needs no lock: only the library's thread ever touches it.
#pragma once

#include "FileId.h"
#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace easymoto {

class DriveTree {
public:
    using Clock = std::chrono::steady_clock;

    // deletions: how many files the library has deleted so far, each
    // counted just after its unlink; read as each folder's reading begins.
    DriveTree(std::filesystem::path dir, const std::atomic<std::uint64_t> &deletions);

    // Forgets everything, then reads every folder of the drives of the phone
    // open at root, each watched before it is read.
    void count(int root, FileId identity);
    // Forgets everything: the phone is away.
    void clear();
    // The phone counted, if any.
    std::optional<FileId> counted() const { return counted_; }
    // Only a count can bring the figures up to date (lost events, a drive
    // folder gone, a watch to try again).
    bool needsCount() const { return counted_ && needsCount_; }

    int descriptor() const { return inotify_.get(); }
    // Reads the waiting events and reads again each folder they name, and
    // under it every folder that is new or was named too.
    void catchUp();
    // When to count again because a folder could not be watched or read.
    std::optional<Clock::time_point> retryAt() const { return retryAt_; }

    // A drive's used bytes, or EASYMOTO_E_IO for a drive folder that is a symlink or worse.
    Result<std::int64_t> used(std::size_t drive) const;
    // The size counted for the file in that folder, while the count still
    // holds it from a reading of the folder begun before the deletion
    // numbered deletion; none once it cannot hold it any more.
    std::optional<std::int64_t> countedBefore(FileId folder, ino_t file, std::uint64_t deletion) const;

private:
    // A regular file right inside a folder; size < 0: a file with several
    // names, counted once per drive in Drive::linked.
    struct FileSize {
        ino_t inode = 0;
        std::int64_t size = 0;
    };
    struct Folder {
        int parent = -1; // -1: a drive's own folder
        std::size_t drive = 0;
        std::string name;
        FileId id;
        int watch = -1;
        std::uint64_t readAt = 0; // deletions when its last reading began
        bool dirty = true;        // to be read (again); only a reading clears it
        std::int64_t bytes = 0;   // of its files with one name
        std::vector<int> children;
        std::vector<FileSize> files; // sorted by inode
        // Files named by events since the last reading: only these and new
        // ones are looked at again, unless there were too many.
        std::set<std::string, std::less<>> named;
        bool lookAtAll = false;
    };
    struct Linked {
        std::int64_t size = 0;
        int names = 0; // in the drive's folders
    };
    struct Drive {
        std::int32_t code = EASYMOTO_OK;
        std::int64_t single = 0; // files with one name
        std::map<FileId, Linked> linked;
    };
    struct Pending {
        std::shared_ptr<const UniqueFd> parent;
        int id;
    };

    int addFolder(int parent, std::size_t drive, std::string name, FileId id);
    void watch(Folder &folder, int fd);
    // Reads the folder open at fd, then every folder under it that is new or dirty.
    void readFrom(int id, UniqueFd fd);
    void readOne(int id, const std::shared_ptr<const UniqueFd> &fd, std::vector<Pending> &next);
    void applyFiles(Folder &folder, std::vector<FileSize> files, const std::vector<FileSize> &statted);
    void removeTree(int id);
    void forget(int id);
    // The folder went or moved: it and its parent are read again.
    void lost(int id);
    void markDirty(int id);
    UniqueFd openByPath(int id) const;
    bool inside(int id, int ancestor) const;
    void retryLater();

    const std::filesystem::path dir_;
    const std::atomic<std::uint64_t> &deletions_;
    UniqueFd inotify_;
    std::optional<FileId> counted_;
    bool counting_ = false;
    bool needsCount_ = false;
    std::optional<Clock::time_point> retryAt_;
    int nextId_ = 0;
    std::unordered_map<int, Folder> folders_;
    std::unordered_map<int, int> byWatch_;
    std::map<FileId, int> byId_;
    std::set<int> dirty_; // ids, so that a folder comes before those made after it
    std::array<Drive, Drives.size()> drives_{};
};

} // namespace easymoto
