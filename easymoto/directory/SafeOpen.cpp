// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeOpen.h"

#include "TestHooks.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

Result<UniqueFd> openFolder(int parent, const std::string &name)
{
    struct stat info = {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Result<UniqueFd>::failure(errno == ENOENT || errno == ENOTDIR ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    if (S_ISLNK(info.st_mode))
        return Result<UniqueFd>::failure(EASYMOTO_E_REFUSED);
    if (!S_ISDIR(info.st_mode))
        return Result<UniqueFd>::failure(EASYMOTO_E_NOT_FOUND);
    EASYMOTO_HOOK(folderCheckHook, parent, name);
    // O_NOFOLLOW again: the folder may have been swapped for a symlink since.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Result<UniqueFd>::failure(error == ELOOP || error == ENOTDIR ? EASYMOTO_E_REFUSED
                                             : error == ENOENT              ? EASYMOTO_E_NOT_FOUND
                                                                            : EASYMOTO_E_IO);
    }
    return {EASYMOTO_OK, UniqueFd(fd)};
}

// O_NONBLOCK so that a FIFO planted in the phone cannot hang the caller
// before it is refused.
Result<std::string> readSmallFile(int folder, const std::string &name, std::size_t limit)
{
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        return Result<std::string>::failure(error == ENOENT      ? EASYMOTO_E_NOT_FOUND
                                                : error == ELOOP ? EASYMOTO_E_REFUSED
                                                                 : EASYMOTO_E_IO);
    }
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0)
        return Result<std::string>::failure(EASYMOTO_E_IO);
    if (!S_ISREG(info.st_mode))
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);

    // One byte more than allowed, so that a file grown since fstat shows. A
    // regular file reads short only at its end: one read is the whole file.
    std::string bytes(limit + 1, '\0');
    ssize_t n = 0;
    while ((n = ::read(fd.get(), bytes.data(), bytes.size())) < 0 && errno == EINTR) {}
    if (n < 0 || static_cast<std::size_t>(n) > limit)
        return Result<std::string>::failure(EASYMOTO_E_IO);
    bytes.resize(static_cast<std::size_t>(n));
    return {EASYMOTO_OK, std::move(bytes)};
}

UniqueFd openDirectory(const std::filesystem::path &dir)
{
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace easymoto
