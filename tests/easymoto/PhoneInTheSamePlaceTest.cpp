// SPDX-License-Identifier: GPL-3.0-or-later
// Another phone where the last one was, with the same inode number: a card
// of one make swapped for another at a mount point, or a folder removed and
// made anew. Each is another phone, announced and counted afresh. Mounts are
// made in a user and mount namespace of the test's own, so nothing else on
// the machine sees them.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "TestHooks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// Root of a user namespace that maps only ourselves, with mounts of its own.
bool ownMounts()
{
    const auto uid = std::to_string(::getuid());
    const auto gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", "0 " + uid + " 1");
    writeText("/proc/self/gid_map", "0 " + gid + " 1");
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A fresh file system at at, holding a demo phone whose drive a has lost
// `removed` of its files, so that each phone has figures of its own.
bool mountPhone(const fs::path &at, int removed)
{
    if (::mount("phone", at.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return false;
    writeDirectoryPhone(at, demoContents());
    const char *files[] = {"itunes.dat", "chatlog", "iTAP_User_Dictionary"};
    for (int i = 0; i < removed; ++i)
        fs::remove(at / "a" / files[i]);
    return true;
}

// The phone at dir met as one more than `met`, and counted.
::testing::AssertionResult countedAfresh(DirectoryStore &store, Phone &phone, const fs::path &dir, std::uint64_t &met)
{
    if (!store.settle())
        return ::testing::AssertionFailure() << "never settled";
    if (store.arrivals() <= met)
        return ::testing::AssertionFailure() << "taken for a phone met before";
    met = store.arrivals();
    if (phone.status() != 1)
        return ::testing::AssertionFailure() << "status " << phone.status();
    const std::int32_t figure = phone.freeSpace("/a/");
    if (figure != freshFree(dir, "a"))
        return ::testing::AssertionFailure() << figure << " bytes free, a fresh count " << freshFree(dir, "a");
    return ::testing::AssertionSuccess();
}

// Returns once the store's thread is about to sleep, when it holds nothing
// of the phone open, so that its file system can be unmounted.
void waitForTheThreadToSleep(DirectoryStore &store)
{
    std::mutex mutex;
    std::condition_variable slept;
    bool sleeping = false;
    threadSleepHook().set([&](int) {
        const std::lock_guard lock(mutex);
        sleeping = true;
        slept.notify_all();
    });
    store.wake();
    std::unique_lock lock(mutex);
    slept.wait(lock, [&] { return sleeping; });
    threadSleepHook().set(nullptr);
}

// In the child: each step puts a file system's root, inode 1 on every tmpfs,
// at the phone's path.
int swapPhonesAtAMountPoint()
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    fs::create_directory(dir);
    if (!ownMounts())
        return 2;
    CHILD_CHECK(mountPhone(dir, 0));
    DirectoryStore *store = nullptr;
    Phone phone(makeStore(dir, store));
    std::uint64_t met = 0;
    CHILD_CHECK(countedAfresh(*store, phone, dir, met));

    // Unmounted, and another mounted in its place: nearly always on the
    // device number just freed, so device and inode are the last phone's.
    waitForTheThreadToSleep(*store);
    CHILD_CHECK(::umount(dir.c_str()) == 0);
    CHILD_CHECK(mountPhone(dir, 1));
    CHILD_CHECK(countedAfresh(*store, phone, dir, met));

    // Another mounted over it: another device, the same inode.
    CHILD_CHECK(mountPhone(dir, 2));
    CHILD_CHECK(countedAfresh(*store, phone, dir, met));

    // The same directory looked at again stays the phone it was.
    CHILD_CHECK(phone.status() == 1);
    CHILD_CHECK(store->arrivals() == met);
    return 0;
}

TEST(PhoneInTheSamePlace, WithTheSameInodeIsAnotherPhone)
{
    if (!namespacesCanBeMade(CLONE_NEWUSER | CLONE_NEWNS))
        GTEST_SKIP() << "this machine allows no user namespaces";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(swapPhonesAtAMountPoint()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace easymoto::test
