// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to the phone's directory and no symlink is ever followed.
//
// Calls answer from memory. The settings (attached, status, capacities,
// records) are refreshed by whoever holds them, from their own inotify
// instance. A drive's figure is the result of the store thread's last walk of
// the drive during which nothing changed there, less the files deleted
// through the store since that walk began; see README.md.
#pragma once

#include "DirectorySettings.h"
#include "FileId.h"
#include "Guarded.h"
#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace easymoto {

class DriveCount;

class DirectoryStore final : public PhoneStore {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string name;  // relative to the folder listed, '/' between folders
        std::int64_t size; // -1: a folder that could not be read
    };

    // Starts the store's thread, which walks the drives.
    explicit DirectoryStore(std::filesystem::path dir);
    // Stops and joins the thread.
    ~DirectoryStore() override;
    DirectoryStore(const DirectoryStore &) = delete;
    DirectoryStore &operator=(const DirectoryStore &) = delete;

    std::int32_t status() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;
    void setOnChange(const std::function<void()> &onChange) override;

    // Waits, for up to limit, until the thread has taken in every change
    // made before the call and published its figures: drives that changed
    // are walked, and so are drives with a folder left out or unwatched.
    // For the tool, which shows one moment, and for tests, which wait for an
    // event, not a time. askSettle and waitSettled are its two halves.
    bool settle(std::chrono::milliseconds limit = std::chrono::minutes(1));
    std::uint64_t askSettle();
    bool waitSettled(std::uint64_t ticket, std::chrono::milliseconds limit = std::chrono::minutes(1));

    // For listings, sorted by name; symlinks and special files are left out.
    // These walk the directory on every call.
    Result<std::vector<Entry>> driveFiles(std::string_view drive);
    Result<std::vector<Entry>> systemFiles();
    Result<std::vector<Entry>> recordFiles();

    const std::filesystem::path &dir() const { return dir_; }

private:
    friend class DriveCount;

    // What calls see of a drive. Written by the thread when a walk ends
    // clean, and by a deletion through the store.
    struct DriveFigure {
        std::optional<FileId> phone; // the phone walked; none before the first walk
        Result<std::int64_t> used;
        std::uint64_t changes = 0;  // bumped by every change seen: an event, a deletion
        std::uint64_t walkedAt = 0; // changes when the published walk began
    };
    struct Figures {
        std::array<DriveFigure, Drives.size()> drives;
        std::uint64_t settleAsked = 0;
        std::uint64_t settleDone = 0;
    };
    // The thread's own account of its last published walk of a drive.
    struct Walked {
        bool whole = true; // no folder left out, every folder watched
        Clock::time_point retryAt;
        std::uint64_t forSettle = 0; // the settle it was walked for
    };

    void run();
    // Walks the drive; publishes and returns true unless a change arrived meanwhile.
    bool walk(std::size_t drive, FileId phone, std::uint64_t asked);
    bool due(std::size_t drive, FileId phone, std::uint64_t asked);
    // The phone attached now; a fresh count asked by the settings, and the
    // drives' events, become changes.
    std::optional<FileId> takeChanges();
    // Drains the drives' events; each drive changed, by them or as given, gets a change.
    void takeDriveEvents(std::array<bool, Drives.size()> changed = {});
    void forgetWatches();
    void sleep(bool settingsUnwatched);
    void wake();
    // The phone attached now, refreshed; wakes the thread when it has work.
    std::optional<FileId> attached(DirectorySettings &settings);
    Result<std::vector<Entry>> list(const char *folder, bool nested);

    const std::filesystem::path dir_;
    Guarded<DirectorySettings> settings_;
    const int settingsDescriptor_; // for the thread to wait on; the instance lives as long as the store
    Guarded<Figures> figures_;
    Guarded<std::function<void()>> onChange_; // held while the thread calls it
    std::atomic<bool> stopping_{false};
    UniqueFd wake_; // eventfd: a settle asked, a deletion, or the end

    // The thread's alone.
    UniqueFd driveEvents_;                         // inotify: every folder of the drives
    std::unordered_map<int, std::size_t> watches_; // watch -> drive
    std::array<Walked, Drives.size()> walked_{};
    std::thread thread_; // last, so that it starts once the rest is made
};

} // namespace easymoto
