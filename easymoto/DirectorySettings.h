// SPDX-License-Identifier: GPL-3.0-or-later
// What a directory phone says besides its drives: whether it is attached,
// its status, its capacities and its records. Kept from the files and read
// again when an inotify instance of its own names them. Not thread-safe:
// DirectoryStore keeps it in a Guarded, and whoever holds it refreshes it.
#pragma once

#include "FileId.h"
#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace easymoto {

class DirectorySettings {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit DirectorySettings(std::filesystem::path dir);

    // Takes in what the inotify instance reports. True when the drives must
    // be counted afresh (see takeRecount): the caller wakes the library's thread.
    bool refresh();
    // True once after a change that only a fresh count of the drives can
    // follow: the phone or a drive folder replaced or moved, lost events.
    bool takeRecount() { return std::exchange(recount_, false); }
    // The inotify instance, for the library's thread to wait on.
    int descriptor() const { return inotify_.get(); }
    // A watch could not be added: every refresh looks again, and the thread
    // refreshes every so often without an event.
    bool unwatched() const { return unwatched_; }

    // The phone's directory while it is attached: a directory with a record folder.
    std::optional<FileId> root() const { return root_; }
    std::int32_t status();
    Result<Bytes> record(std::int32_t seem, std::int32_t record);
    Result<std::int64_t> capacity(std::size_t drive);

private:
    void note(int watch, std::uint32_t mask, std::string_view name);
    void watchParent();
    void attach();
    std::int32_t readStatus() const;
    Result<std::int64_t> readCapacity(std::size_t drive) const;
    Result<Bytes> readRecord(std::int32_t seem, std::int32_t record) const;

    const std::filesystem::path dir_;
    UniqueFd inotify_;
    int parentWatch_ = -1; // the folder holding the phone's directory, or the nearest one there is
    std::string parentName_;
    bool parentIsAncestor_ = false;
    int targetWatch_ = -1; // for a phone reached through a symlink: the real one's folder
    std::string targetName_;
    int rootWatch_ = -1;
    int seemWatch_ = -1;
    bool unwatched_ = false;

    bool parentStale_ = true;
    bool attachStale_ = true;
    bool statusStale_ = true;
    bool recordsStale_ = true;
    std::array<bool, Drives.size()> capacityStale_{true, true};
    bool recount_ = true;

    std::optional<FileId> root_;
    std::int32_t status_ = 0;
    std::array<Result<std::int64_t>, Drives.size()> capacity_{};
    std::map<std::pair<std::int32_t, std::int32_t>, Result<Bytes>> records_;
};

} // namespace easymoto
