// SPDX-License-Identifier: GPL-3.0-or-later
// With the user's inotify watches used up, the library still follows the
// phone: it reads the settings at every call, walks what it cannot watch
// every so often and whenever a settle asks, and watches again once it can. The limit is lowered in a user namespace of
// the test's own, so nothing else on the machine sees it, and the test can run beside others.
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "PhoneService.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sched.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

// The inotify watches this namespace's users may hold; the namespace's own
// root may change it.
const fs::path WatchLimit = "/proc/sys/user/max_inotify_watches";

// In a user namespace of its own, where no inotify watch can be had.
bool withoutWatches()
{
    if (::unshare(CLONE_NEWUSER) != 0)
        return false;
    writeText(WatchLimit, "0");
    return true;
}

// Runs in a fresh process of one thread (the death test's), and returns its exit status.
int followThePhoneWithoutWatches()
{
    if (!withoutWatches())
        return 2;

    WatchedPhone phone;
    CHILD_CHECK(watchesHeld() == 0);
    CHILD_CHECK(phone.exact("a"));

    // Settings and records that no watch reports: seen by the very next call.
    writeText(phone.dir() / "status", "-1\n");
    CHILD_CHECK(phone.service().status() == -1);
    writeText(phone.dir() / "status", "1\n");
    CHILD_CHECK(phone.service().status() == 1);
    writeText(phone.dir() / "seem" / recordFileName(279, 1), "changed");
    std::array<std::uint8_t, 8> buffer{};
    CHILD_CHECK(phone.service().readRecord(279, 1, 1, 8, buffer.data()) == 7);

    // Deletions through the library, one after another: each exact at once.
    for (const char *path : {"/a/itunes.dat", "/a/chatlog"}) {
        CHILD_CHECK(phone.service().deleteFile(path) == EASYMOTO_OK);
        CHILD_CHECK(phone.freeSpace("a") == freshFree(phone.dir(), "a"));
    }

    // A change no watch reports, while nothing calls the library: the
    // thread's own look every so often finds it. Seen from the thread's loop.
    writeText(phone.dir() / "a" / "unwatched", std::string(6000, 'u'));
    const std::int32_t fresh = freshFree(phone.dir(), "a");
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    threadLoopHook().set([&] {
        if (phone.freeSpace("a") != fresh)
            return;
        const std::lock_guard lock(mutex);
        shown = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        CHILD_CHECK(changed.wait_for(lock, 60s, [&shown] { return shown; }));
    }
    threadLoopHook().set(nullptr);

    // Watches to be had again: the walk a settle makes takes them, and
    // changes come by events.
    writeText(WatchLimit, "1000");
    CHILD_CHECK(phone.settle());
    CHILD_CHECK(watchesHeld() == watchesWanted(phone.dir()));
    writeText(phone.dir() / "a" / "watched", std::string(7000, 'w'));
    CHILD_CHECK(phone.exact("a"));
    return 0;
}

// Likewise: a phone renamed into place while nothing calls the library.
int announceAPhoneWithoutWatches()
{
    if (!withoutWatches())
        return 2;
    TempDir temp;
    CallbackLog log;
    DirectoryStore *store = nullptr;
    PhoneService service(std::make_unique<Phone>(makeStore(temp.path() / "phone", store)));
    CHILD_CHECK(service.start([&log] { log.record(); }) == EASYMOTO_OK);
    CHILD_CHECK(store->settle()); // the thread has looked, and found no phone
    writeDirectoryPhone(temp.path() / "beside", demoContents());
    fs::rename(temp.path() / "beside", temp.path() / "phone");
    CHILD_CHECK(log.waitForCalls(1));
    CHILD_CHECK(service.status() == 1);
    CHILD_CHECK(watchesHeld() == 0);
    return 0;
}

// A drive folder made where no watch can see it made: the walk that found
// none could have missed it, and is made again.
int countADriveFolderMadeWithoutWatches()
{
    if (!withoutWatches())
        return 2;
    WatchedPhone phone([](const fs::path &dir) { fs::remove_all(dir / "c"); });
    CHILD_CHECK(phone.freeSpace("c") == 1024 * 1024);
    fs::create_directory(phone.dir() / "c");
    writeText(phone.dir() / "c" / "new", std::string(50000, 'c'));
    CHILD_CHECK(phone.exact("c"));
    return 0;
}

// A deletion through the library while a walk that has counted the file
// goes on, and no watch reports it: the deletion itself is the change that
// has that walk thrown away.
int deleteDuringAWalkWithoutWatches()
{
    if (!withoutWatches())
        return 2;
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "f" / "hold");
        writeText(dir / "a" / "f" / "file", std::string(10000, 'f'));
    });
    std::uint64_t ticket = 0;
    {
        // Read right after f, which holds the file.
        ThreadHold hold("hold");
        ticket = phone.store().askSettle(); // unwatched drives are walked for it
        CHILD_CHECK(hold.waitUntilHeld());
        CHILD_CHECK(phone.service().deleteFile("/a/f/file") == EASYMOTO_OK);
    }
    CHILD_CHECK(phone.store().waitSettled(ticket));
    CHILD_CHECK(phone.freeSpace("a") == freshFree(phone.dir(), "a"));
    return 0;
}

// With no inotify instance to be had (the user's instances used up), the
// phone is followed by walks alone, and watched once one can be had again.
int watchOnceAnInstanceCanBeHad()
{
    if (::unshare(CLONE_NEWUSER) != 0)
        return 2;
    const fs::path instances = "/proc/sys/user/max_inotify_instances";
    writeText(instances, "0");
    WatchedPhone phone;
    CHILD_CHECK(watchesHeld() == 0);
    CHILD_CHECK(phone.exact("a"));
    writeText(instances, "128");
    CHILD_CHECK(phone.settle());
    CHILD_CHECK(watchesHeld() == watchesWanted(phone.dir()));
    writeText(phone.dir() / "a" / "watched", std::string(7000, 'w'));
    CHILD_CHECK(phone.exact("a"));
    return 0;
}

TEST(WatchLimit, NoInstanceAtFirstThePhoneIsWatchedLater)
{
    if (!namespacesCanBeMade(CLONE_NEWUSER))
        GTEST_SKIP() << "this machine allows no user namespaces";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(watchOnceAnInstanceCanBeHad()), ::testing::ExitedWithCode(0), "");
}

TEST(WatchLimit, UsedUpThePhoneIsStillFollowed)
{
    if (!namespacesCanBeMade(CLONE_NEWUSER))
        GTEST_SKIP() << "this machine allows no user namespaces";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(followThePhoneWithoutWatches()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(announceAPhoneWithoutWatches()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(countADriveFolderMadeWithoutWatches()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(deleteDuringAWalkWithoutWatches()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace easymoto::test
