// SPDX-License-Identifier: GPL-3.0-or-later
// Reaching files inside a directory phone: relative to descriptors of their
// folders, each opened without following a symlink.
#pragma once

#include "PhoneStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

#ifdef EASYMOTO_TEST_HOOKS
#include <functional>
#endif

namespace easymoto {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {}
    UniqueFd(UniqueFd &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A path of at most 255 bytes cannot name a file deeper than this.
inline constexpr int MaxFolderDepth = 128;

// A folder inside parent, never through a symlink. A missing folder, or a
// file where a folder should be, is EASYMOTO_E_NOT_FOUND; a symlink is refused.
Result<UniqueFd> openFolder(int parent, const std::string &name);

// A regular file of at most limit bytes, never through a symlink.
Result<std::string> readSmallFile(int folder, const std::string &name, std::size_t limit);

// A whole decimal number and nothing else, blanks around it allowed.
bool parseNumber(std::string_view text, std::int64_t &value);
bool parseNumber(std::string_view text, int &value);

// The phone's directory itself (it may be reached through a symlink).
UniqueFd openDirectory(const std::filesystem::path &dir);

// Watches the very folder behind fd, whatever its path is by now.
int watchFolder(int inotify, int fd, std::uint32_t mask);

// Reads every event waiting on a non-blocking inotify descriptor and hands
// each to onEvent(watch, mask, name). True when there was any.
template <typename OnEvent> bool drainEvents(int inotify, OnEvent &&onEvent)
{
    bool any = false;
    alignas(inotify_event) char buffer[16384];
    while (true) {
        const ssize_t n = ::read(inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return any;
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            onEvent(event->wd, event->mask, event->len > 0 ? std::string_view(event->name) : std::string_view());
        }
    }
}

#ifdef EASYMOTO_TEST_HOOKS
// Runs in openFolder between the check and the open: tests swap the folder there.
std::function<void(int parent, const std::string &name)> &folderCheckHook();
#endif

} // namespace easymoto
