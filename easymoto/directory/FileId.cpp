// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileId.h"

#include <array>

#include <fcntl.h>

namespace easymoto {

PhoneId PhoneId::of(int fd, const struct stat &info)
{
    PhoneId id{FileId::of(info), {}};
    alignas(file_handle) std::array<char, sizeof(file_handle) + MAX_HANDLE_SZ> buffer{};
    auto *handle = reinterpret_cast<file_handle *>(buffer.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // A file system that gives no handle leaves device and inode to tell.
    if (::name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) == 0)
        id.handle.assign(buffer.data(), sizeof(file_handle) + handle->handle_bytes);
    return id;
}

} // namespace easymoto
