// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to the phone's directory and no symlink is ever followed.
#pragma once

#include "DemoPhone.h"
#include "PhoneStore.h"

#include <filesystem>
#include <string>
#include <vector>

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
    // It can be unplugged or plugged in with shell commands at any time.
    bool needsWatching() const override { return true; }

    // For listings, sorted by name; symlinks and special files are left out.
    Result<std::vector<Entry>> driveFiles(std::string_view drive);
    Result<std::vector<Entry>> systemFiles();
    Result<std::vector<Entry>> recordFiles();

    const std::filesystem::path &dir() const { return dir_; }

private:
    Result<std::vector<Entry>> list(const char *folder, int maxDepth);

    std::filesystem::path dir_;
};

// Writes a phone into dir, which must not exist or be an empty directory.
// Throws std::runtime_error with a message fit for the user.
void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents);

} // namespace easymoto
