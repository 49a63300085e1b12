// SPDX-License-Identifier: GPL-3.0-or-later
// A directory phone served as the library serves it, for the tests of its
// running figures: a PhoneService with its thread started, and the store's
// own thread, which the test waits for with settle() rather than for a time.
#pragma once

#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "PhoneService.h"
#include "TestHooks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace easymoto::test {

class WatchedPhone {
public:
    // prepare adds to the demo phone before the library first sees it.
    explicit WatchedPhone(const std::function<void(const fs::path &dir)> &prepare = {})
    {
        fs::create_directories(box());
        writeDirectoryPhone(dir(), demoContents());
        if (prepare)
            prepare(dir());
        service_.emplace(std::make_unique<Phone>(makeStore(dir(), store_), std::chrono::milliseconds(0)));
        EXPECT_EQ(service_->start([this] { log_.record(); }), EASYMOTO_OK);
        // The limit is for a hang only: the first walk of a deep tree under a
        // sanitizer, with the machine's cores shared, has taken over a minute.
        EXPECT_TRUE(log_.waitForCalls(1, std::chrono::minutes(10)));
    }
    ~WatchedPhone()
    {
        folderReadHook().set(nullptr);
        folderEntryHook().set(nullptr);
        folderCheckHook().set(nullptr);
        threadLoopHook().set(nullptr);
        threadSleepHook().set(nullptr);
        service_.reset(); // the threads stop before the directory goes
    }
    WatchedPhone(const WatchedPhone &) = delete;
    WatchedPhone &operator=(const WatchedPhone &) = delete;

    fs::path box() const { return temp_.path() / "box"; }
    fs::path dir() const { return box() / "phone"; }
    PhoneService &service() { return *service_; }
    CallbackLog &log() { return log_; }
    bool settle() { return store_->settle(); }
    DirectoryStore &store() { return *store_; }

    std::int32_t freeSpace(const std::string &drive) { return service_->freeSpace(("/" + drive + "/").c_str()); }

    // The library's figure equals a fresh count, once its thread has taken
    // in every change made so far.
    ::testing::AssertionResult exact(const std::string &drive)
    {
        if (!settle())
            return ::testing::AssertionFailure() << "the library's thread did not settle";
        const std::int32_t figure = freeSpace(drive);
        const std::int32_t fresh = freshFree(dir(), drive);
        if (figure == fresh)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "drive " << drive << ": the library says " << figure << " bytes free, a fresh count " << fresh;
    }

private:
    TempDir temp_;
    CallbackLog log_; // outlives the service, whose thread calls it
    DirectoryStore *store_ = nullptr;
    std::optional<PhoneService> service_;
};

// A directory phone and its store alone, for the tests of the store's
// thread: the demo phone at dir(), prepared as asked and counted, and
// another one beside it, ready to be put in its place.
class StoreOnDisk {
public:
    explicit StoreOnDisk(const std::function<void(const fs::path &dir)> &prepare = {})
    {
        writeDirectoryPhone(dir(), demoContents());
        if (prepare)
            prepare(dir());
        writeDirectoryPhone(temp_.path() / "another", demoContents());
        store_.emplace(dir());
        EXPECT_TRUE(store_->settle());
    }

    fs::path dir() const { return temp_.path() / "phone"; }
    // Where the first phone goes when another is put in its place.
    fs::path old() const { return temp_.path() / "old"; }
    DirectoryStore &store() { return *store_; }
    void putAnotherInPlace()
    {
        fs::rename(dir(), old());
        fs::rename(temp_.path() / "another", dir());
    }

private:
    TempDir temp_;
    std::optional<DirectoryStore> store_; // gone before the folders
};

// Holds the library's thread in its reading of a folder of a given name,
// until released: held, it reads no events meanwhile.
class ThreadHold {
public:
    explicit ThreadHold(std::string folder)
    {
        // Shared with the hook, which may still be leaving when we are gone.
        folderReadHook().set([state = state_, folder = std::move(folder)](std::string_view name) {
            if (name != folder)
                return;
            std::unique_lock lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->released; });
        });
    }
    ~ThreadHold()
    {
        if (!handedOver_)
            folderReadHook().set(nullptr);
        release();
    }
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    bool waitUntilHeld()
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return state_->held; });
    }
    // Puts next in the hook's place, then lets the thread go on.
    void handOver(std::function<void(std::string_view)> next)
    {
        folderReadHook().set(std::move(next));
        handedOver_ = true;
        release();
    }
    // Lets the thread go on; the hook holds it no more.
    void release()
    {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool handedOver_ = false;
};

// A chain of depth folders "d" under drive, the deepest holding "file" of
// size bytes; its path.
inline fs::path deepFile(const fs::path &drive, int depth, std::size_t size)
{
    fs::path deepest = drive;
    for (int i = 0; i < depth; ++i)
        deepest /= "d";
    fs::create_directories(deepest);
    writeText(deepest / "file", std::string(size, 'd'));
    return deepest / "file";
}

// More changes than the kernel's inotify queue holds: one file each.
inline void overflowTheEventQueue(const fs::path &folder)
{
    const int queue = std::stoi(readText("/proc/sys/fs/inotify/max_queued_events"));
    for (int i = 0; i <= queue; ++i)
        writeText(folder / std::to_string(i), std::string(static_cast<std::size_t>(i % 97), 'b'));
}

} // namespace easymoto::test
