// SPDX-License-Identifier: GPL-3.0-or-later
// Places where tests step in, compiled only into the tests' copy of the core.
#pragma once

#ifdef EASYMOTO_TEST_HOOKS
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace easymoto {

// A function a test sets and the library calls from any of its threads.
template <typename... Args> class TestHook {
public:
    void set(std::function<void(Args...)> hook)
    {
        const std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Called on a copy, not under the lock: a hook may block, or set hooks.
    void operator()(Args... args)
    {
        std::function<void(Args...)> hook;
        {
            const std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook)
            hook(args...);
    }

private:
    std::mutex mutex_;
    std::function<void(Args...)> hook_;
};

// Runs in openFolder between the check and the open: tests swap the folder there.
TestHook<int, const std::string &> &folderCheckHook();

// Runs once a walk has listed a folder: tests delete, hold the thread, or
// read the figures there. The name is the folder's own ("a" for a drive's).
TestHook<std::string_view> &folderReadHook();

// Runs as a walk meets each entry of a folder, before anything is done
// with it, with its name and the type the listing gave: tests count the
// entries, hold the thread between two, or make every type DT_UNKNOWN, as
// some file systems give it.
TestHook<std::string_view, unsigned char &> &folderEntryHook();

// Runs as a call looks at the phone, before it opens DIR: tests let the
// thread meet a phone there.
TestHook<> &presenceHook();

// Runs at the top of the store thread's loop, before it takes its wake-ups:
// tests ask the end there.
TestHook<> &threadWakeHook();

// Runs at the top of the store thread's loop, between taking its wake-ups
// and reading what was asked of it.
TestHook<> &threadLoopHook();

// Runs on the store thread when its look at DIR found no phone, before the
// look ends: tests plug a phone in there.
TestHook<> &threadFoundNoneHook();

// Runs on the store thread just before it sleeps, with the poll's timeout
// in milliseconds (-1: none): tests look at what it leaves and how long it
// means to sleep.
TestHook<int> &threadSleepHook();

// Runs in the store's destructor once the end is asked and the thread
// woken, before the join:
// tests let a held thread go there.
TestHook<> &storeEndingHook();

} // namespace easymoto

#define EASYMOTO_HOOK(hook, ...) ::easymoto::hook()(__VA_ARGS__)
#else
#define EASYMOTO_HOOK(hook, ...)                                                                                       \
    do {                                                                                                               \
    } while (false)
#endif
