// SPDX-License-Identifier: GPL-3.0-or-later
// The phone behind the six functions: one lock around it, and the thread
// that announces a phone when it appears (plugged in, switched on, back from
// a restart, another in its place), as any call or its own look sees it.
#pragma once

#include "Phone.h"
#include "UniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace easymoto {

// The phone chosen by the environment: EASYMOTO_PHONE unset or empty for the
// demo phone, else a directory phone there; EASYMOTO_RESTART_MS for how long
// a restart takes.
std::unique_ptr<Phone> phoneFromEnvironment();

class PhoneService {
public:
    explicit PhoneService(std::unique_ptr<Phone> phone);
    // Stops and joins the thread, so that it never outlives the phone.
    ~PhoneService();
    PhoneService(const PhoneService &) = delete;
    PhoneService &operator=(const PhoneService &) = delete;

    // Starts the thread on the first call; later calls only swap the callback.
    std::int32_t start(std::function<void()> onAppear);

    std::int32_t status();
    std::int32_t restart();
    std::int32_t readRecord(std::int32_t seem, std::int32_t record, std::int32_t mode, std::int32_t count,
                            std::uint8_t *buffer);
    std::int32_t deleteFile(const char *path);
    std::int32_t freeSpace(const char *root);

    // Around a fork: the lock is held across it, so that the child's copy of
    // the phone is whole and its lock free, whatever the thread was doing.
    void beforeFork() { mutex_.lock(); }
    void afterFork() { mutex_.unlock(); }

private:
    // One call on the phone, under the lock.
    template <typename Call> std::int32_t call(Call call);
    // Under the lock: the thread started in this process.
    std::int32_t startThread();
    void run();
    // Sleeps until an event on the phone's descriptors, a wake-up, or until.
    void sleep(std::optional<Phone::Clock::time_point> until);
    void wake();

    std::mutex mutex_;
    UniqueFd wake_; // eventfd: a restart to time, a store that changed, or the end
    std::unique_ptr<Phone> phone_;
    std::function<void()> onAppear_;
    bool stopping_ = false;
    pid_t process_ = 0; // where the thread was started: a child forked since has none
    std::unique_ptr<std::thread> thread_;
};

} // namespace easymoto
