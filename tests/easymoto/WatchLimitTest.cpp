// SPDX-License-Identifier: GPL-3.0-or-later
// With the user's inotify watches used up, the library still follows the
// phone: it reads what it cannot watch every so often, and watches again
// once it can. The limit is lowered in a user namespace of the test's own,
// so nothing else on the machine sees it, and the test can run beside others.
#include "DirectoryLayout.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

// The inotify watches this namespace's users may hold; the namespace's own
// root may change it.
const fs::path WatchLimit = "/proc/sys/user/max_inotify_watches";

// A user namespace needs a process of one thread: a child, forked at once.
bool userNamespacesWork()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The inotify watches this process holds, from the kernel's own account.
int watchesHeld()
{
    int watches = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);)
            watches += line.starts_with("inotify wd:") ? 1 : 0;
    }
    return watches;
}

// One watch for each folder of the drives, and the settings' three: the
// folder holding the phone, the phone's own and its records'.
int watchesWanted(const fs::path &dir)
{
    int folders = 3;
    for (const char *drive : {"a", "c"}) {
        ++folders;
        for (const auto &entry : fs::recursive_directory_iterator(dir / drive))
            folders += entry.is_directory() ? 1 : 0;
    }
    return folders;
}

// Says what went wrong on standard error, for the parent's report.
#define CHECK_OR_FAIL(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__);                                      \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (false)

// Runs in a fresh process of one thread (the death test's), and returns its exit status.
int followThePhoneWithoutWatches()
{
    if (::unshare(CLONE_NEWUSER) != 0)
        return 2;
    writeText(WatchLimit, "0");

    WatchedPhone phone;
    CHECK_OR_FAIL(watchesHeld() == 0);
    CHECK_OR_FAIL(phone.exact("a"));
    const auto figureIsFresh = [&phone] { return phone.freeSpace("a") == freshFree(phone.dir(), "a"); };

    // Changes that no watch reports: the settings, the records, the drives.
    writeText(phone.dir() / "status", "-1\n");
    CHECK_OR_FAIL(eventually([&phone] { return phone.service().status() == -1; }, 60s));
    writeText(phone.dir() / "status", "1\n");
    CHECK_OR_FAIL(eventually([&phone] { return phone.service().status() == 1; }, 60s));
    writeText(phone.dir() / "seem" / recordFileName(279, 1), "changed");
    std::array<std::uint8_t, 8> buffer{};
    CHECK_OR_FAIL(eventually([&] { return phone.service().readRecord(279, 1, 1, 8, buffer.data()) == 7; }, 60s));
    writeText(phone.dir() / "a" / "unwatched", std::string(6000, 'u'));
    CHECK_OR_FAIL(eventually(figureIsFresh, 60s));

    // Watches to be had again: the library takes them, and changes come by events.
    writeText(WatchLimit, "1000");
    const int wanted = watchesWanted(phone.dir());
    CHECK_OR_FAIL(eventually([wanted] { return watchesHeld() == wanted; }, 60s));
    writeText(phone.dir() / "a" / "watched", std::string(7000, 'w'));
    CHECK_OR_FAIL(phone.exact("a"));
    return 0;
}

TEST(WatchLimit, UsedUpThePhoneIsStillFollowed)
{
    if (!userNamespacesWork())
        GTEST_SKIP() << "this machine allows no user namespaces";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(followThePhoneWithoutWatches()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace easymoto::test
