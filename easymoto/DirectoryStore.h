// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to the phone's directory and no symlink is ever followed.
//
// Calls answer from memory. The settings (attached, status, capacities,
// records) are refreshed by whoever holds them, from their own inotify
// instance. The drives' used bytes have one writer, the store's thread,
// which keeps a DriveTree of its own and publishes complete figures; a
// deletion through the store takes its file off the published figure at once
// and leaves a note, which each publication applies while its count still
// holds that file.
#pragma once

#include "DirectorySettings.h"
#include "DriveTree.h"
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
#include <vector>

namespace easymoto {

class DirectoryStore final : public PhoneStore {
public:
    struct Entry {
        std::string name; // relative to its folder, '/' between folders
        std::int64_t size = 0;
    };

    // Starts the store's thread, which counts the drives.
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
    // made before the call and published its figures. For the tool, which
    // shows one moment, and for tests, which wait for an event, not a time.
    bool settle(std::chrono::milliseconds limit = std::chrono::minutes(1));

    // For listings, sorted by name; symlinks and special files are left out.
    // These walk the directory on every call.
    Result<std::vector<Entry>> driveFiles(std::string_view drive);
    Result<std::vector<Entry>> systemFiles();
    Result<std::vector<Entry>> recordFiles();

    const std::filesystem::path &dir() const { return dir_; }

private:
    // A file deleted through the store, until no count holds it.
    struct Deletion {
        std::size_t drive = 0;
        FileId folder;
        ino_t file = 0;
        std::uint64_t number = 0;
    };
    struct Figures {
        std::optional<FileId> phone; // the phone they are of; none before its first count
        std::array<Result<std::int64_t>, Drives.size()> used{};
        std::vector<Deletion> deletions;
        std::uint64_t settleAsked = 0;
        std::uint64_t settleDone = 0;
    };

    void run();
    void publish(std::uint64_t settleAsked);
    void sleep(bool settingsUnwatched);
    void wake();
    // The phone attached now, refreshed; wakes the thread when it has work.
    std::optional<FileId> attached(DirectorySettings &settings);
    Result<std::vector<Entry>> list(const char *folder, bool nested);

    const std::filesystem::path dir_;
    Guarded<DirectorySettings> settings_;
    const int settingsDescriptor_; // for the thread to wait on; the instance lives as long as the store
    Guarded<Figures> figures_;
    Guarded<std::function<void()>> onChange_;
    std::atomic<std::uint64_t> deletions_{0}; // numbers the deletions, each just after its unlink
    std::atomic<bool> stopping_{false};
    UniqueFd wake_;      // eventfd: a settle asked, a count to make, or the end
    DriveTree tree_;     // the thread's alone
    std::thread thread_; // last, so that it starts once the rest is made
};

} // namespace easymoto
