// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to the phone's directory and no symlink is ever followed.
// Calls answer from memory: the settings, the records and the drives' used
// bytes are kept, and inotify tells when to read them again.
#pragma once

#include "DemoPhone.h"
#include "DriveWatch.h"
#include "FolderAccess.h"
#include "PhoneStore.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace easymoto {

// "seem_0279_0001.bin"
std::string recordFileName(std::int32_t seem, std::int32_t record);

class DirectoryStore final : public PhoneStore {
public:
    struct Entry {
        std::string name; // relative to its folder, '/' between folders
        std::int64_t size = 0;
    };

    explicit DirectoryStore(std::filesystem::path dir);

    std::int32_t status() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;

    std::vector<int> watchDescriptors() override;
    void catchUp() override;
    void handOver() override;
    std::optional<std::chrono::steady_clock::time_point> retryAt() override;

    // For listings, sorted by name; symlinks and special files are left out.
    // These walk the directory on every call.
    Result<std::vector<Entry>> driveFiles(std::string_view drive);
    Result<std::vector<Entry>> systemFiles();
    Result<std::vector<Entry>> recordFiles();

    const std::filesystem::path &dir() const { return dir_; }

private:
    using Bytes = std::vector<std::uint8_t>;

    Result<std::vector<Entry>> list(const char *folder, int maxDepth);
    // Without the library's thread, every call catches up first.
    void catchUpUnlessHandedOver();

    // The rest runs under mutex_.
    void refresh();
    void note(int watch, std::uint32_t mask, std::string_view name);
    void watchParent();
    void attach();
    void wakeDriver();
    std::int32_t readStatus() const;
    Result<std::int64_t> readCapacity(std::size_t drive) const;
    Result<Bytes> readRecord(std::int32_t seem, std::int32_t record) const;

    const std::filesystem::path dir_;
    DriveWatch drives_;
    UniqueFd wake_; // eventfd: calls wake the library's thread for work only it does

    std::mutex mutex_;
    bool handedOver_ = false;
    // The settings: a second inotify instance with a handful of watches,
    // drained by every call and by the thread alike.
    UniqueFd inotify_;
    int parentWatch_ = -1; // the folder holding the phone's directory, or the nearest one there is
    std::string parentName_;
    bool parentIsAncestor_ = false;
    int targetWatch_ = -1; // for a phone reached through a symlink: the real one's folder
    std::string targetName_;
    int rootWatch_ = -1;
    int seemWatch_ = -1;

    bool parentStale_ = true;
    bool attachStale_ = true;
    bool statusStale_ = true;
    bool recordsStale_ = true;
    std::array<bool, Drives.size()> capacityStale_{true, true};
    bool treeStale_ = true; // only the driver's rebuild clears it

    bool attached_ = false;
    std::pair<dev_t, ino_t> rootIdentity_{};
    std::int32_t status_ = 0;
    std::array<Result<std::int64_t>, Drives.size()> capacity_{};
    std::map<std::pair<std::int32_t, std::int32_t>, Result<Bytes>> records_;
};

// Writes a phone into dir, which must not exist or be an empty directory.
// Throws std::runtime_error with a message fit for the user.
void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents);

} // namespace easymoto
