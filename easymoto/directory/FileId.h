// SPDX-License-Identifier: GPL-3.0-or-later
// A file or folder as storage knows it, whatever its names.
#pragma once

#include <array>
#include <compare>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace easymoto {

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

} // namespace easymoto
