// SPDX-License-Identifier: GPL-3.0-or-later
// Another phone where the last one was, with the same inode number: a card
// of one make swapped for another at a mount point, or a folder removed and
// made anew. Each is another phone, announced afresh. Mounts are
// made in a user and mount namespace of the test's own, so nothing else on
// the machine sees them.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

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

// The phone at dir met as one more than `met`, and counted as itself.
::testing::AssertionResult countedAfresh(DirectoryStore &store, Phone &phone, const fs::path &dir, std::uint64_t &met)
{
    const std::uint64_t arrival = store.presence().arrival;
    if (arrival <= met)
        return ::testing::AssertionFailure() << "taken for a phone met before";
    met = arrival;
    if (phone.status() != 1)
        return ::testing::AssertionFailure() << "status " << phone.status();
    const std::int32_t figure = phone.freeSpace("/a/");
    if (figure != freshFree(dir, "a"))
        return ::testing::AssertionFailure() << figure << " bytes free, a fresh count " << freshFree(dir, "a");
    return ::testing::AssertionSuccess();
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
    // Before the folder goes, however the child ends: every mount on it.
    struct Unmounted {
        const fs::path &at;
        ~Unmounted()
        {
            while (::umount2(at.c_str(), MNT_DETACH) == 0) {}
        }
    } unmounted{dir};
    CHILD_CHECK(mountPhone(dir, 0));
    auto owned = std::make_unique<DirectoryStore>(dir);
    DirectoryStore &store = *owned;
    Phone phone(std::move(owned));
    std::uint64_t met = 0;
    CHILD_CHECK(countedAfresh(store, phone, dir, met));

    // Unmounted, and another mounted in its place: nearly always on the
    // device number just freed, so device and inode are the last phone's.
    CHILD_CHECK(::umount(dir.c_str()) == 0 && mountPhone(dir, 1));
    CHILD_CHECK(countedAfresh(store, phone, dir, met));

    // Another mounted over it: another device, the same inode.
    CHILD_CHECK(mountPhone(dir, 2));
    CHILD_CHECK(countedAfresh(store, phone, dir, met));

    // The same directory looked at again stays the phone it was.
    CHILD_CHECK(phone.status() == 1);
    CHILD_CHECK(store.presence().arrival == met);
    return 0;
}

TEST(PhoneInTheSamePlace, WithTheSameInodeIsAnotherPhone)
{
    expectPassesWithMountsOfItsOwn(swapPhonesAtAMountPoint);
}

} // namespace
} // namespace easymoto::test
