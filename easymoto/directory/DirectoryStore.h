// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. A phone is
// what its directory holds at the moment of the call: each call opens it,
// reads or walks what it needs and keeps nothing of its contents, so no
// figure can be stale. Every file is reached relative to a descriptor of its
// folder, and no symlink inside the phone is ever followed.
//
// Not thread-safe: the library's lock guards it.
#pragma once

#include "FileId.h"
#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace easymoto {

class DirectoryStore final : public PhoneStore {
public:
    // The phone's own limits: a drive holds at most this many entries of any
    // kind, and no name of the phone is longer than MaxPathLength bytes.
    static constexpr std::size_t MaxEntries = 10000;

    struct Entry {
        std::string name;  // relative to the folder listed, '/' between folders
        std::int64_t size; // -1: a folder that could not be read
    };

    explicit DirectoryStore(std::filesystem::path dir);

    Presence presence() override;
    bool changesOnItsOwn() const override { return true; }
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;

    // The files in a folder of DIR ("a", "system"), and in those under it
    // when nested, sorted by name; symlinks and special files left out.
    Result<std::vector<Entry>> files(const std::string &folder, bool nested);

    // What keeps dir from being a phone now, as the end of a sentence that
    // names it ("does not exist"); nothing when it is one.
    static std::optional<std::string> whyNotAPhone(const std::filesystem::path &dir);

private:
    // DIR opened, or EASYMOTO_E_NO_PHONE, or EASYMOTO_E_IO where the look
    // itself failed. Another phone than the last one seen is one more
    // arrival, as is one found after a look found none; a command goes only
    // to the phone that the look before it saw.
    Result<UniqueFd> open(bool command);

    const std::filesystem::path dir_;
    std::optional<PhoneId> seen_; // the phone the last look found
    bool gone_ = false;           // the last look found none
    std::uint64_t arrivals_ = 0;
    std::array<bool, Drives.size()> said_{}; // the drive's fault said, until it is counted again
};

} // namespace easymoto
