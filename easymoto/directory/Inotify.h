// SPDX-License-Identifier: GPL-3.0-or-later
// The two things done with an inotify instance: watching a folder already
// opened, and reading every event waiting.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <sys/inotify.h>
#include <unistd.h>

namespace easymoto {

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

} // namespace easymoto
