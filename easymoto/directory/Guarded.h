// SPDX-License-Identifier: GPL-3.0-or-later
// A value that can only be reached with its mutex held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace easymoto {

template <typename T> class Guarded {
public:
    class Locked {
    public:
        T *operator->() { return value_; }
        T &operator*() { return *value_; }

    private:
        friend class Guarded;
        Locked(std::mutex &mutex, T &value)
            : lock_(mutex)
            , value_(&value)
        {}
        std::unique_lock<std::mutex> lock_;
        T *value_;
    };

    template <typename... Args>
    explicit Guarded(Args &&...args)
        : value_(std::forward<Args>(args)...)
    {}

    Locked lock() { return Locked(mutex_, value_); }

    // Wakes those waiting in waitFor; call after a change they may wait for.
    void notifyAll() { changed_.notify_all(); }

    // Waits, for up to limit, until done(value) holds. Its result.
    template <typename Done> bool waitFor(std::chrono::milliseconds limit, Done done)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(value_); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    T value_;
};

} // namespace easymoto
