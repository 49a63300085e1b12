// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes: what the
// directory holds at the moment of the call. Each call opens it, reads or
// walks what it needs and keeps nothing of its contents. Every file is
// reached relative to its folder's descriptor, no symlink inside followed.
// Not thread-safe: the library's lock guards it.
#pragma once

#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace easymoto {

// A file or folder as storage knows it, whatever its names.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    static FileId of(const struct stat &info) { return {info.st_dev, info.st_ino}; }
    auto operator<=>(const FileId &) const = default;
};

// A phone's directory, told apart from one made later in its place: a
// folder removed and made anew often gets the old inode number back, never
// the old file handle, which carries the inode's generation.
struct PhoneId {
    FileId file;
    std::string handle; // empty where the file system gives none

    // The directory open at fd, whose fstat is info.
    static PhoneId of(int fd, const struct stat &info)
    {
        PhoneId id{FileId::of(info), {}};
        alignas(file_handle) std::array<char, sizeof(file_handle) + MAX_HANDLE_SZ> buffer{};
        auto *handle = reinterpret_cast<file_handle *>(buffer.data());
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mount = 0;
        if (::name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) == 0)
            id.handle.assign(buffer.data(), sizeof(file_handle) + handle->handle_bytes);
        return id;
    }
    auto operator<=>(const PhoneId &) const = default;
};

class DirectoryStore final : public PhoneStore {
public:
    // The phone's own limits: a drive holds at most this many entries of any
    // kind, this many of them folders, and no name of the phone is longer
    // than MaxPathLength bytes. A folder costs a walk several times a file.
    static constexpr std::size_t MaxEntries = 10000;
    static constexpr std::size_t MaxFolders = 1000;

    struct Entry {
        std::string name;  // relative to the folder listed, '/' between folders
        std::int64_t size; // -1: a folder that could not be read
    };

    explicit DirectoryStore(std::filesystem::path dir)
        : dir_(std::move(dir))
    {}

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
