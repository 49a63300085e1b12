// SPDX-License-Identifier: GPL-3.0-or-later
// A directory phone answers from memory: its figures must still be the
// phone's own after deletions through the library, changes made behind its
// back however the kernel reports them, being unplugged and plugged in, and
// another phone put in its place.
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"
#include "PhoneService.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

std::vector<fs::path> regularFiles(const fs::path &folder)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (fs::is_regular_file(entry.symlink_status()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> folders(const fs::path &drive)
{
    std::vector<fs::path> found{drive};
    for (const auto &entry : fs::recursive_directory_iterator(drive))
        if (fs::is_directory(entry.symlink_status()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(RunningFigure, EqualsAFreshCountAfterDeletionsAndOutsideChanges)
{
    WatchedPhone phone;
    std::mt19937 random(20261215);
    const auto pick = [&random](const auto &items) { return items[random() % items.size()]; };
    const auto size = [&random] { return static_cast<std::size_t>(random() % 30000); };

    for (int step = 0; step < 60; ++step) {
        const std::string drive = random() % 3 == 0 ? "c" : "a";
        const fs::path root = phone.dir() / drive;
        const auto files = regularFiles(root);
        const int operation = static_cast<int>(random() % 8);
        SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(operation));
        switch (operation) {
        case 0: { // copy a file in, sometimes into a new nested folder
            fs::path folder = pick(folders(root));
            if (random() % 2)
                folder /= "new" + std::to_string(step) + "/deeper";
            fs::create_directories(folder);
            writeText(folder / ("copied" + std::to_string(step)), std::string(size(), 'n'));
            break;
        }
        case 1: // remove a file by hand
            if (!files.empty())
                fs::remove(pick(files));
            break;
        case 2: // grow a file
            if (!files.empty())
                std::ofstream(pick(files), std::ios::binary | std::ios::app) << std::string(size(), 'g');
            break;
        case 3: // shrink one
            if (!files.empty()) {
                const auto file = pick(files);
                fs::resize_file(file, fs::file_size(file) / 2);
            }
            break;
        case 4: // edit the capacity
            writeText(phone.dir() / ("capacity_" + drive), std::to_string(4000000 + random() % 4000000) + "\n");
            break;
        case 5: { // move a folder out of the phone and another one in
            const auto all = folders(root);
            if (all.size() > 1) {
                const auto folder = all.back();
                fs::rename(folder, phone.box() / ("out" + std::to_string(step)));
            }
            fs::create_directories(phone.box() / "in" / "sub");
            writeText(phone.box() / "in" / "sub" / "file", std::string(size(), 'i'));
            fs::rename(phone.box() / "in", root / ("in" + std::to_string(step)));
            break;
        }
        case 6: { // rename a folder within the drive
            const auto all = folders(root);
            if (all.size() > 1)
                fs::rename(all.back(), root / ("renamed" + std::to_string(step)));
            break;
        }
        default: { // a deletion through the library: seen at the very next call
            if (files.empty())
                break;
            EXPECT_TRUE(phone.exact(drive));
            const auto file = pick(files);
            const std::int32_t before = phone.service().freeSpace(("/" + drive + "/").c_str());
            const auto bytes = static_cast<std::int32_t>(fs::file_size(file));
            const std::string path = "/" + drive + "/" + fs::relative(file, root).string();
            ASSERT_EQ(phone.service().deleteFile(path.c_str()), EASYMOTO_OK) << path;
            EXPECT_EQ(phone.service().freeSpace(("/" + drive + "/").c_str()), before + bytes) << path;
            break;
        }
        }
        if (step % 5 == 4) {
            ASSERT_TRUE(phone.exact("a"));
            ASSERT_TRUE(phone.exact("c"));
        }
    }
}

// A folder moved off drive a just as the kernel's inotify queue overflows,
// into a folder outside the phone that is written at every walk of the
// drive: drive a's figure is its own at once, whatever became of the events.
TEST(RunningFigure, AFolderMovedOffAsTheEventQueueOverflows)
{
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "big" / "inner");
        writeText(dir / "a" / "big" / "inner" / "data", std::string(500000, 'b'));
        fs::create_directories(dir / "c" / "hold");
    });
    ASSERT_TRUE(phone.settle());
    const fs::path log = phone.box() / "big" / "inner" / "log";
    {
        ThreadHold held("hold");
        writeText(phone.dir() / "c" / "hold" / "wake", "w");
        phone.store().askSettle();
        ASSERT_TRUE(held.waitUntilHeld());
        overflowTheEventQueue(phone.dir() / "c" / "hold");
        fs::rename(phone.dir() / "a" / "big", phone.box() / "big");
        held.handOver([&log](std::string_view name) {
            if (name == "a")
                std::ofstream(log, std::ios::app) << "line\n";
        });
    }
    EXPECT_TRUE(phone.exact("a"));
    EXPECT_TRUE(phone.exact("c"));
    folderReadHook().set(nullptr);
    EXPECT_TRUE(fs::exists(log)) << "the hook never ran: the test proves nothing";
}

// A folder moved off the phone into one that is written all the time no
// longer counts for drive a. Here the writing comes at every walk of the
// drive, from a hook set before the move, so the walk that counts it meets it.
TEST(RunningFigure, AFolderMovedOffTheDriveNoLongerCountsAsItsOwn)
{
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "big" / "inner");
        writeText(dir / "a" / "big" / "inner" / "data", std::string(500000, 'b'));
    });
    ASSERT_TRUE(phone.settle());
    const fs::path log = phone.box() / "big" / "inner" / "log";
    std::atomic<bool> moved{false};
    folderReadHook().set([&log, &moved](std::string_view name) {
        if (name == "a" && moved)
            std::ofstream(log, std::ios::app) << "line\n";
    });
    fs::rename(phone.dir() / "a" / "big", phone.box() / "big");
    moved = true;
    EXPECT_TRUE(phone.exact("a"));
    folderReadHook().set(nullptr);
    EXPECT_TRUE(fs::exists(log)) << "the hook never ran: the test proves nothing";
}

// Nothing is kept for a folder between walks: a chain of 2,000 folders
// with names of 255 bytes, whose paths add up to half a gigabyte, costs the
// heap nothing once walked. (Under a sanitizer's allocator mallinfo2 says
// nothing, and this proves nothing there.)
TEST(RunningFigure, ADeepChainOfLongNamesCostsNothingBetweenWalks)
{
    WatchedPhone phone;
    ASSERT_TRUE(phone.settle());
    const std::int32_t before = phone.freeSpace("a");
    const std::size_t heap = ::mallinfo2().uordblks;
    const std::string name(255, 'n');
    {
        UniqueFd at(::open((phone.dir() / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < 2000 && at; ++level) {
            ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
            at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ASSERT_TRUE(at);
    }
    ASSERT_TRUE(phone.settle());
    ASSERT_TRUE(phone.settle());
    const std::size_t after = ::mallinfo2().uordblks;
    EXPECT_LT(after, heap + (std::size_t{4} << 20)) << "the heap grew by " << after - heap << " bytes";
    EXPECT_EQ(phone.freeSpace("a"), before) << "folders hold no bytes";
}

// Another phone put in place of one whose drive is written more often than
// a walk of it takes (a walk made slow by a hook, as a big drive's is): it
// answers within a walk of its own drives, whatever the old one's do.
TEST(NewPhone, AnswersWhileTheOldOneIsStillWritten)
{
    WatchedPhone phone([](const fs::path &dir) { fs::create_directories(dir / "a" / "slow"); });
    folderReadHook().set([](std::string_view name) {
        if (name == "slow")
            std::this_thread::sleep_for(500ms);
    });
    writeDirectoryPhone(phone.box() / "new", demoContents());
    fs::remove(phone.box() / "new" / "a" / "chatlog"); // a figure of its own
    // Follows the old drive wherever its phone goes.
    const UniqueFd oldDrive(::open((phone.dir() / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(oldDrive);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (!stop) {
            const UniqueFd file(::openat(oldDrive.get(), "log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
            [[maybe_unused]] const auto written = ::write(file.get(), "line\n", 5);
            ++writes;
            std::this_thread::sleep_for(2ms); // a pace, not a wait
        }
    });
    while (writes < 20) {} // written for a while already
    fs::rename(phone.dir(), phone.box() / "old");
    fs::rename(phone.box() / "new", phone.dir());
    phone.service().status(); // a call meets it, and wakes the thread, unless a walk met it first
    EXPECT_TRUE(phone.log().waitForCalls(2)) << "the new phone was never announced";
    EXPECT_EQ(phone.service().status(), 1);
    EXPECT_EQ(phone.freeSpace("a"), freshFree(phone.dir(), "a"));
    stop = true;
    writer.join();
    folderReadHook().set(nullptr);
}

// A phone that the store's thread meets and counts while a call looks at
// DIR is announced once: the call takes the phone's status and the count of
// phones met at one look.
TEST(NewPhone, MetByTheThreadDuringACallIsAnnouncedOnce)
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    DirectoryStore *store = nullptr;
    Phone phone(makeStore(dir, store), 0ms);
    ASSERT_TRUE(store->settle()); // no phone yet: the thread sleeps until a call finds one
    writeDirectoryPhone(dir, demoContents());
    const auto caller = std::this_thread::get_id();
    bool met = false;
    presenceHook().set([&] {
        if (std::this_thread::get_id() != caller || met)
            return;
        met = true;
        EXPECT_TRUE(store->settle()); // the thread meets the phone and counts it
    });
    EXPECT_TRUE(phone.takeAppearance());
    presenceHook().set(nullptr);
    ASSERT_TRUE(met) << "the hook never ran: the test proves nothing";
    EXPECT_EQ(store->arrivals(), 1U);
    EXPECT_FALSE(phone.takeAppearance()) << "one phone announced twice";
}

// The store tells of a phone once when it comes, not at each walk after.
TEST(NewPhone, IsToldOfOnceHoweverOftenItIsWalked)
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    DirectoryStore store(dir);
    ASSERT_TRUE(store.settle()); // no phone yet, and none told of
    std::atomic<int> told{0};
    store.setOnChange([&told] { ++told; });
    writeDirectoryPhone(dir, demoContents());
    // Each turn tells, if at all, before the next turn begins: the third
    // settle's turn comes after the first two have told.
    for (int turn = 0; turn < 3; ++turn)
        ASSERT_TRUE(store.settle());
    EXPECT_EQ(told, 1);
    store.setOnChange(nullptr);
}

// In a child: a walk that runs out of descriptors leaves the deep folders
// out; the next walk, with descriptors to spare, counts them.
int walkOutOfDescriptors()
{
    fs::path deep;
    WatchedPhone phone([&deep](const fs::path &dir) { deep = deepFile(dir / "a", 30, 1000); });
    CHILD_CHECK(phone.settle());
    rlimit limit = {};
    CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlimit plenty = limit;
    // A new descriptor takes the lowest free number, below the limit: fill
    // every free number, then free three: the phone's directory, drive a and
    // its listing open, and no folder below them.
    int highest = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    limit.rlim_cur = static_cast<rlim_t>(highest) + 1;
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    std::vector<UniqueFd> taken;
    for (UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd;
         fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)))
        taken.push_back(std::move(fd));
    limit.rlim_cur += 3;
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    // truncate(2) takes no descriptor.
    fs::resize_file(deep, 60000);
    CHILD_CHECK(phone.settle());
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &plenty) == 0);
    CHILD_CHECK(phone.freeSpace("a") != freshFree(phone.dir(), "a")); // else the test proves nothing
    CHILD_CHECK(phone.exact("a"));
    return 0;
}

TEST(RunningFigure, AFolderLeftOutForWantOfDescriptorsIsWalkedAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(walkOutOfDescriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(RunningFigure, UnpluggedAndPluggedInByRename)
{
    WatchedPhone phone;
    ASSERT_TRUE(phone.exact("a"));
    // Changed while away, where nothing watches it any more; the status
    // written then is the one it comes back with.
    const auto changeAway = [](const fs::path &away) {
        fs::remove(away / "a" / "chatlog");
        writeText(away / "c" / "while_away", std::string(20000, 'w'));
        writeText(away / "status", "-1\n");
    };
    expectUnplugCycle(callsOf(phone.service()), phone.log(), phone.dir(), "/a/itunes.dat", changeAway, -1);

    writeText(phone.dir() / "status", "1\n");
    EXPECT_EQ(phone.service().status(), 1);
    EXPECT_TRUE(phone.exact("a"));
    EXPECT_TRUE(phone.exact("c"));
}

TEST(RunningFigure, RecordsAndSettingsAreReadAgainWhenTheyChange)
{
    WatchedPhone phone;
    std::array<std::uint8_t, 8> buffer{};
    ASSERT_EQ(phone.service().readRecord(279, 1, 1, 8, buffer.data()), 8);

    writeText(phone.dir() / "seem" / recordFileName(279, 1), "changed");
    EXPECT_EQ(phone.service().readRecord(279, 1, 1, 8, buffer.data()), 7);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "changed");
    writeText(phone.dir() / "seem" / recordFileName(5, 5), "new");
    EXPECT_EQ(phone.service().readRecord(5, 5, 0, 8, buffer.data()), 3);
    fs::remove(phone.dir() / "seem" / recordFileName(5, 5));
    EXPECT_EQ(phone.service().readRecord(5, 5, 0, 8, buffer.data()), EASYMOTO_E_NOT_FOUND);

    writeText(phone.dir() / "capacity_c", "100\n");
    EXPECT_EQ(phone.service().freeSpace("/c/"), 0);
    fs::remove(phone.dir() / "capacity_c");
    EXPECT_EQ(phone.service().freeSpace("/c/"), EASYMOTO_E_IO);
}

TEST(RunningFigureDemo, EqualsTheSumOfTheFilesLeft)
{
    Phone phone(std::make_unique<MemoryStore>(demoContents()));
    auto files = programPaths();
    std::mt19937 random(7);
    std::shuffle(files.begin(), files.end(), random);
    const auto demo = demoContents();
    std::int64_t used = 0;
    for (const auto &[name, size] : demo.drives.at("a").files)
        used += size;
    const std::int64_t capacity = demo.drives.at("a").capacity;
    for (const auto &path : files) {
        ASSERT_EQ(phone.deleteFile(path.c_str()), EASYMOTO_OK) << path;
        ASSERT_EQ(phone.deleteFile(path.c_str()), EASYMOTO_E_NOT_FOUND) << path;
        if (path.starts_with("/a/"))
            used -= demoSize(path);
        EXPECT_EQ(phone.freeSpace("/a/"), capacity - used) << path;
    }
}

// A folder swapped for a symlink exactly between the check and the open:
// the open must refuse it, so that nothing outside the phone is touched.
TEST(FolderSwappedForASymlink, BetweenTheCheckAndTheOpen)
{
    struct Case {
        const char *name;
        const char *swapped; // the folder swapped when it is next opened
        std::function<void(Phone &)> act;
    };
    const Case cases[] = {
        {"delete through a folder in the middle", "mobile",
         [](Phone &phone) { EXPECT_EQ(phone.deleteFile("/a/mobile/system/shutter1.amr"), EASYMOTO_E_REFUSED); }},
        {"delete through the last folder", "system",
         [](Phone &phone) { EXPECT_EQ(phone.deleteFile("/a/mobile/system/shutter1.amr"), EASYMOTO_E_REFUSED); }},
        {"delete through the drive's folder", "a",
         [](Phone &phone) { EXPECT_EQ(phone.deleteFile("/a/itunes.dat"), EASYMOTO_E_REFUSED); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path dir = temp.path() / "phone";
        const fs::path outside = temp.path() / "outside";
        writeDirectoryPhone(dir, demoContents());
        // What the swapped folder would lead to: files of the same names.
        for (const auto &name : {"shutter1.amr", "system/shutter1.amr", "itunes.dat"}) {
            fs::create_directories((outside / name).parent_path());
            writeText(outside / name, "outside");
        }
        DirectoryStore *store = nullptr;
        Phone phone(makeStore(dir, store));
        ASSERT_TRUE(store->settle()); // counted before the hook is set
        ASSERT_EQ(phone.freeSpace("/a/"), freshFree(dir, "a"));

        // Only on this thread: the library's own opens folders too.
        const auto self = std::this_thread::get_id();
        bool swapped = false;
        folderCheckHook().set([&](int, const std::string &name) {
            if (std::this_thread::get_id() != self || swapped || name != c.swapped)
                return;
            swapped = true;
            const fs::path folder = name == std::string("a") ? dir / "a"
                : name == std::string("mobile")              ? dir / "a" / "mobile"
                : name == std::string("system")              ? dir / "a" / "mobile" / "system"
                                                             : dir / "a" / name;
            fs::rename(folder, temp.path() / "kept");
            fs::create_directory_symlink(outside, folder);
        });
        const auto before = snapshot(outside);
        c.act(phone);
        folderCheckHook().set(nullptr);
        EXPECT_TRUE(swapped) << "the hook never ran: the test proves nothing";
        EXPECT_EQ(snapshot(outside), before);
    }
}

} // namespace
} // namespace easymoto::test
