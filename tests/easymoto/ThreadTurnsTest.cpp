// SPDX-License-Identifier: GPL-3.0-or-later
// The directory phone's thread between its walks: which returns it
// announces, how long it rests after a turn, what wakes it and what ends
// it. Each moment is brought about through a hook on the thread, and each
// test waits for an event, never for a time.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

// Something one thread makes happen and another waits for. Shared with
// hooks that may still run after a test's end.
class Event {
public:
    void raise()
    {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::minutes limit = 1min)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// A hook that holds the thread the first time it runs: it raises reached,
// then waits until the test raises release. Later runs pass through.
struct HeldOnce {
    std::shared_ptr<Event> reached = std::make_shared<Event>();
    std::shared_ptr<Event> release = std::make_shared<Event>();

    std::function<void()> hook() const
    {
        return [reached = reached, release = release, once = std::make_shared<std::atomic<bool>>(false)] {
            if (once->exchange(true))
                return;
            reached->raise();
            release->wait();
        };
    }
};

// The phone goes away and comes back, or another comes in its place, seen
// leaving by the store's thread, perhaps by a call too, and coming back by
// the thread first or by a call: one announcement each time, never none
// and never two.
TEST(PhoneBack, IsAnnouncedOncePerReturn)
{
    for (const bool another : {false, true})
        for (const bool callSeesItAway : {false, true})
            for (const bool callSeesItBackFirst : {false, true}) {
                SCOPED_TRACE(std::string(another ? "another phone" : "the same phone") +
                             (callSeesItAway ? ", a call sees it away" : ", only the thread sees it away") +
                             (callSeesItBackFirst ? ", a call sees it back first" : ", the thread sees it back"));
                TempDir temp;
                const fs::path dir = temp.path() / "phone";
                writeDirectoryPhone(dir, demoContents());
                DirectoryStore *store = nullptr;
                Phone phone(makeStore(dir, store), 0ms);
                ASSERT_TRUE(store->settle());
                ASSERT_TRUE(phone.takeAppearance());
                ASSERT_FALSE(phone.takeAppearance());

                fs::rename(dir, temp.path() / "away");
                ASSERT_TRUE(store->settle()); // the thread's look finds none
                if (callSeesItAway) {
                    EXPECT_EQ(phone.status(), 0);
                }
                if (another)
                    writeDirectoryPhone(dir, demoContents());
                else
                    fs::rename(temp.path() / "away", dir);
                if (callSeesItBackFirst)
                    phone.status();
                ASSERT_TRUE(store->settle()); // the thread finds it, and counts another
                const int announced = int{phone.takeAppearance()} + int{phone.takeAppearance()};
                EXPECT_EQ(announced, 1);
                EXPECT_EQ(phone.status(), 1);
            }
}

// The same, served as the library serves it, and nothing calling at all:
// the announcing thread hears from the store's that the phone went, and
// looks for it until it is back.
TEST(PhoneBack, SeenGoingOnlyByTheStoresThreadIsAnnouncedUnasked)
{
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another phone" : "the same phone");
        WatchedPhone phone;
        ASSERT_TRUE(phone.settle());
        fs::rename(phone.dir(), phone.box() / "away");
        ASSERT_TRUE(phone.settle()); // the store's thread finds none; no call looks
        if (another)
            writeDirectoryPhone(phone.dir(), demoContents());
        else
            fs::rename(phone.box() / "away", phone.dir());
        EXPECT_TRUE(phone.log().waitForCalls(2)) << "the return was never announced";
        EXPECT_TRUE(phone.log().noneFrom(std::this_thread::get_id()));
    }
}

// A file made on drive a and deleted through the library at every walk of
// a, so that no walk of a is ever free of a deletion: c is still walked
// when due, and shows a change made from outside.
TEST(SteadyDeletions, KeepNoOtherDriveFromItsWalks)
{
    WatchedPhone phone([](const fs::path &dir) { fs::create_directories(dir / "c" / "sub"); });
    ASSERT_TRUE(phone.settle());
    std::mutex mutex;
    std::condition_variable slept;
    bool written = false;
    bool walkedSince = false; // a walk of c begun after the change
    std::optional<std::int32_t> figure;
    int deleted = 0;
    folderReadHook().set([&](std::string_view name) {
        if (name == "a") {
            writeText(phone.dir() / "a" / "churn", std::string(1000, 'c'));
            const bool ok = phone.service().deleteFile("/a/churn") == EASYMOTO_OK;
            const std::lock_guard lock(mutex);
            deleted += ok ? 1 : 0;
        } else if (name == "c") {
            const std::lock_guard lock(mutex);
            walkedSince = walkedSince || written;
        }
    });
    threadSleepHook().set([&](int) {
        const std::int32_t now = phone.freeSpace("c");
        const std::lock_guard lock(mutex);
        if (walkedSince && !figure)
            figure = now;
        slept.notify_all();
    });
    // In a folder below c's own, listed only after c's own has been.
    writeText(phone.dir() / "c" / "sub" / "new", std::string(5000, 'n'));
    {
        const std::lock_guard lock(mutex);
        written = true;
    }
    phone.store().askSettle(); // a walk of a now, and with it the first deletion
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(slept.wait_for(lock, 1min, [&] { return figure.has_value(); })) << "c was never walked again";
        if (figure) {
            EXPECT_EQ(*figure, freshFree(phone.dir(), "c"));
        }
        EXPECT_GE(deleted, 1) << "no deletion was made: the test proves nothing";
    }
    folderReadHook().set(nullptr);
    threadSleepHook().set(nullptr);
    EXPECT_TRUE(phone.exact("a"));
    EXPECT_TRUE(phone.exact("c"));
}

// A walk of the old phone that costs 300 ms of processor time, then given
// up for another phone: the rest after the turn that counts the new one is
// paid for the given-up walk too. The clock runs on between the turn's
// start and the sleep, so the sleep and the time since add up to at least
// the rest.
TEST(RestAfterATurn, CountsAWalkGivenUpForAnotherPhone)
{
    using Clock = DirectoryStore::Clock;
    StoreOnDisk phone;
    DirectoryStore &store = phone.store();

    std::mutex mutex;
    std::condition_variable slept;
    std::optional<Clock::time_point> began;
    bool swapped = false;
    std::optional<std::chrono::milliseconds> sleep;
    Clock::duration took{};
    threadLoopHook().set([&] {
        const std::lock_guard lock(mutex);
        if (!began)
            began = Clock::now();
    });
    folderReadHook().set([&](std::string_view name) {
        {
            const std::lock_guard lock(mutex);
            if (name != "a" || swapped || !began)
                return;
            swapped = true;
        }
        burn(300ms);
        phone.putAnotherInPlace();
        store.status(); // meets the new phone: the walk gives up at its next folder
    });
    threadSleepHook().set([&](int timeout) {
        const std::lock_guard lock(mutex);
        if (swapped && !sleep) {
            sleep = std::chrono::milliseconds(timeout);
            took = Clock::now() - *began;
        }
        slept.notify_all();
    });
    store.askSettle();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(slept.wait_for(lock, 1min, [&] { return sleep.has_value(); }));
    lock.unlock();
    threadLoopHook().set(nullptr);
    folderReadHook().set(nullptr);
    threadSleepHook().set(nullptr);
    EXPECT_EQ(store.status(), 1);
    EXPECT_GE(*sleep + std::chrono::ceil<std::chrono::milliseconds>(took), DirectoryStore::PausePerWalk * 300ms)
        << "the thread means to sleep " << sleep->count() << " ms, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the turn began";
}

// Another phone put in place while the thread is about to rest after a walk
// of the old one that cost 300 ms of processor time: the new phone's drives
// are walked at once, before the thread sleeps again.
TEST(NewPhone, IsWalkedAtOnceNotAfterTheOldOnesPause)
{
    StoreOnDisk phone;
    DirectoryStore &store = phone.store();

    const auto costly = std::make_shared<std::atomic<bool>>(false); // the costly walk is over
    folderReadHook().set([costly](std::string_view name) {
        if (name == "a" && !*costly) {
            burn(300ms);
            *costly = true;
        }
    });
    const auto held = std::make_shared<Event>();
    const auto release = std::make_shared<Event>();
    const auto next = std::make_shared<Event>();
    const auto statusAtNextSleep = std::make_shared<std::atomic<std::int32_t>>(-2);
    const auto sleeps = std::make_shared<std::atomic<int>>(0);
    threadSleepHook().set([&store, costly, held, release, next, statusAtNextSleep, sleeps](int) {
        if (!*costly)
            return; // a sleep before the costly walk
        const int sleep = ++*sleeps;
        if (sleep == 1) { // after it: held until the swap
            held->raise();
            release->wait();
        } else if (sleep == 2) {
            *statusAtNextSleep = store.status();
            next->raise();
        }
    });
    store.askSettle(); // the costly walk
    ASSERT_TRUE(held->wait());
    folderReadHook().set(nullptr);
    phone.putAnotherInPlace();
    EXPECT_EQ(store.status(), 0); // meets the new phone, uncounted, and wakes the thread
    release->raise();
    ASSERT_TRUE(next->wait());
    threadSleepHook().set(nullptr);
    EXPECT_EQ(*statusAtNextSleep, 1) << "the thread slept before counting the new phone";
}

// The end asked just before the thread takes its wake-ups, the end's among
// them: the thread, which has no phone to wake it, must not sleep on.
TEST(EndAskedAtAnyMoment, StopsTheThread)
{
    TempDir temp;
    auto store = std::make_unique<DirectoryStore>(temp.path() / "phone"); // no phone: no timeout
    ASSERT_TRUE(store->settle());
    // Held in the window until the end is asked.
    const HeldOnce window;
    threadWakeHook().set(window.hook());
    storeEndingHook().set([endAsked = window.release] { endAsked->raise(); });
    store->wake();
    ASSERT_TRUE(window.reached->wait());
    DirectoryStore *const ending = store.get();
    Event ended;
    std::thread ender([&] {
        store.reset();
        ended.raise();
    });
    const bool stopped = ended.wait();
    EXPECT_TRUE(stopped) << "the thread slept on after the end was asked";
    if (!stopped)
        ending->wake(); // lets it go, so that the test ends
    ender.join();
    threadWakeHook().set(nullptr);
    storeEndingHook().set(nullptr);
}

// The phone back just as the thread's look found none, where its last look
// found it, and found by a call before the thread sleeps: the call wakes
// the thread, which counts the phone and tells of it, rather than sleeping
// until the next call.
TEST(PhoneFoundByACall, JustAsTheThreadFoundNoneWakesTheThread)
{
    StoreOnDisk phone;
    DirectoryStore &store = phone.store();
    // The turn that first counted the phone has told of it by the time a
    // later turn ends.
    ASSERT_TRUE(store.settle());

    // Held after its look until the call has found the phone.
    const HeldOnce look;
    threadFoundNoneHook().set(look.hook());
    std::mutex mutex;
    std::condition_variable told;
    int tellings = 0; // the phone gone, then back
    store.setOnChange([&] {
        const std::lock_guard lock(mutex);
        ++tellings;
        told.notify_all();
    });
    fs::rename(phone.dir(), phone.old());
    store.wake(); // a turn whose look finds none
    ASSERT_TRUE(look.reached->wait());
    fs::rename(phone.old(), phone.dir());
    EXPECT_EQ(store.status(), 1); // the same phone, counted before it went
    look.release->raise();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(told.wait_for(lock, 1min, [&] { return tellings >= 2; }))
            << "the thread slept on, the phone found by a call";
    }
    store.setOnChange(nullptr);
    threadFoundNoneHook().set(nullptr);
}

} // namespace
} // namespace easymoto::test
