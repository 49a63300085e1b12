// SPDX-License-Identifier: GPL-3.0-or-later
// A phone is what its directory holds at the moment of the call: every
// figure is a fresh count, whatever changed since the last call and however,
// within the phone's own limits; and a look that fails tells nothing.
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"
#include "PhonePath.h"
#include "PhoneService.h"
#include "TestSupport.h"
#include "UniqueFd.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>

#include <fcntl.h>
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

TEST(AtTheCall, EveryChangeShowsAtTheNextCall)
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
            const auto file = pick(files);
            const std::int32_t before = phone.service().freeSpace(("/" + drive + "/").c_str());
            const auto bytes = static_cast<std::int32_t>(fs::file_size(file));
            const std::string path = "/" + drive + "/" + fs::relative(file, root).string();
            ASSERT_EQ(phone.service().deleteFile(path.c_str()), EASYMOTO_OK) << path;
            EXPECT_EQ(phone.service().freeSpace(("/" + drive + "/").c_str()), before + bytes) << path;
            break;
        }
        }
        ASSERT_TRUE(phone.exact("a"));
        ASSERT_TRUE(phone.exact("c"));
    }
}

TEST(AtTheCall, UnpluggedAndPluggedInByRename)
{
    WatchedPhone phone;
    ASSERT_TRUE(phone.exact("a"));
    // Changed while away; the status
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

TEST(AtTheCall, RecordsAndSettingsAreReadAgainWhenTheyChange)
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

TEST(AtTheCallDemo, EqualsTheSumOfTheFilesLeft)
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

// A file with two names in two folders of drive a, both deleted through the
// library: the figure at each next call is a fresh count, the file's size
// freed with its last name only.
TEST(AtTheCall, AFileWithTwoNamesIsFreedWithItsLast)
{
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "x");
        writeText(dir / "a" / "x" / "first", std::string(100000, 't'));
        fs::create_hard_link(dir / "a" / "x" / "first", dir / "a" / "mobile" / "second");
    });
    const std::int32_t before = phone.freeSpace("a");
    ASSERT_TRUE(phone.exact("a"));
    ASSERT_EQ(phone.service().deleteFile("/a/mobile/second"), EASYMOTO_OK);
    EXPECT_EQ(phone.freeSpace("a"), before);
    ASSERT_EQ(phone.service().deleteFile("/a/x/first"), EASYMOTO_OK);
    EXPECT_EQ(phone.freeSpace("a"), before + 100000);
    EXPECT_TRUE(phone.exact("a"));
}

// Entries under a folder, of every kind, links not followed: what the phone counts.
std::size_t entriesUnder(const fs::path &folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()));
}

// Folders under a folder, links not followed.
std::size_t foldersUnder(const fs::path &folder)
{
    return static_cast<std::size_t>(
        std::count_if(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator(),
                      [](const fs::directory_entry &entry) { return entry.is_directory() && !entry.is_symlink(); }));
}

struct LimitCase {
    const char *name;
    // Fills drive a up to the limit, or one past it.
    std::function<void(const fs::path &drive, bool past)> make;
};

const LimitCase limitCases[] = {
    {"entries of every kind",
     [](const fs::path &drive, bool past) {
         fs::create_directories(drive / "many");
         fs::create_directory_symlink(drive, drive / "many" / "link");
         const std::size_t wanted = DirectoryStore::MaxEntries + (past ? 1 : 0);
         for (std::size_t i = 0, have = entriesUnder(drive); have < wanted; ++i, ++have) {
             if (i % 20 == 0)
                 fs::create_directory(drive / "many" / ("d" + std::to_string(i)));
             else
                 writeText(drive / "many" / std::to_string(i), "x");
         }
     }},
    {"folders",
     [](const fs::path &drive, bool past) {
         fs::create_directories(drive / "many");
         const std::size_t wanted = DirectoryStore::MaxFolders + (past ? 1 : 0);
         for (std::size_t i = 0, have = foldersUnder(drive); have < wanted; ++i, ++have)
             fs::create_directory(drive / "many" / std::to_string(i));
     }},
    {"the longest name",
     [](const fs::path &drive, bool past) {
         // "/a/long/" and the file's own name: 255 bytes in all, or 256.
         fs::create_directory(drive / "long");
         writeText(drive / "long" / std::string(MaxPathLength - 8 + (past ? 1 : 0), 'n'), "x");
     }},
    {"the deepest folder",
     [](const fs::path &drive, bool past) {
         // "/a" and "/d" a level, 254 bytes; a file's name in the deepest is past.
         fs::path deepest = drive;
         for (std::size_t length = 2; length + 2 <= MaxPathLength; length += 2)
             deepest /= "d";
         fs::create_directories(deepest);
         if (past)
             writeText(deepest / "f", "x");
     }},
};

// At the phone's limits a drive is counted; one past them its free space is
// a fault of the phone, said once, and every other call works as before.
TEST(PhoneLimits, AtThemCountedPastThemAFaultOfThePhone)
{
    for (const auto &c : limitCases)
        for (const bool past : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (past ? ", one past the limit" : ", at the limit"));
            TempDir temp;
            const fs::path dir = temp.path() / "phone";
            writeDirectoryPhone(dir, demoContents());
            c.make(dir / "a", past);
            Phone phone(std::make_unique<DirectoryStore>(dir));
            ::testing::internal::CaptureStderr();
            const std::int32_t first = phone.freeSpace("/a/");
            const std::int32_t second = phone.freeSpace("/a/");
            const std::string said = ::testing::internal::GetCapturedStderr();
            if (!past) {
                EXPECT_EQ(first, freshFree(dir, "a"));
                EXPECT_EQ(said, "");
                continue;
            }
            EXPECT_EQ(first, EASYMOTO_E_IO);
            EXPECT_EQ(second, EASYMOTO_E_IO);
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_TRUE(said.starts_with("libEasyMoto: drive a of the phone at " + dir.string() + " ")) << said;

            std::array<std::uint8_t, 17> buffer{};
            EXPECT_EQ(phone.status(), 1);
            EXPECT_EQ(phone.freeSpace("/c/"), freshFree(dir, "c"));
            EXPECT_EQ(phone.readRecord(279, 1, 1, 17, buffer.data()), 17);
            EXPECT_EQ(phone.deleteFile("/a/itunes.dat"), EASYMOTO_OK);
            EXPECT_FALSE(fs::exists(dir / "a" / "itunes.dat"));
        }
}

// Said again each time the drive goes past the limits, once back within them.
TEST(PhoneLimits, TheFaultIsSaidOnceEachTimeADriveGoesPastThem)
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    Phone phone(std::make_unique<DirectoryStore>(dir));
    const fs::path tooLong = dir / "c" / std::string(MaxPathLength, 'n');
    std::string said;
    for (int time = 0; time < 2; ++time) {
        writeText(tooLong, "x");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(phone.freeSpace("/c/"), EASYMOTO_E_IO);
        EXPECT_EQ(phone.freeSpace("/c/"), EASYMOTO_E_IO);
        said += ::testing::internal::GetCapturedStderr();
        fs::remove(tooLong);
        EXPECT_EQ(phone.freeSpace("/c/"), freshFree(dir, "c"));
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

// In the child, with few descriptors to spare: every descriptor taken, each
// call answers an I/O fault, and the phone, which never moved, is neither
// gone nor announced again, nor one away taken for back; a few spared, a walk that runs out of them
// answers the fault too, never a figure made of part of the drive.
int descriptorsRunOut()
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    fs::create_directories(dir / "a" / "x" / "y" / "z" / "w");
    writeText(dir / "a" / "x" / "y" / "z" / "w" / "deep", std::string(3000, 'd'));
    Phone phone(std::make_unique<DirectoryStore>(dir));
    CHILD_CHECK(phone.takeAppearance());
    const std::int32_t free = phone.freeSpace("/a/");
    CHILD_CHECK(free == freshFree(dir, "a"));

    rlimit limit = {};
    CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    {
        const DescriptorsTaken all(0);
        std::array<std::uint8_t, 17> buffer{};
        CHILD_CHECK(phone.status() == EASYMOTO_E_IO);
        CHILD_CHECK(phone.freeSpace("/a/") == EASYMOTO_E_IO);
        CHILD_CHECK(phone.readRecord(279, 1, 1, 17, buffer.data()) == EASYMOTO_E_IO);
        CHILD_CHECK(phone.deleteFile("/a/itunes.dat") == EASYMOTO_E_IO);
        CHILD_CHECK(!phone.takeAppearance());
    }
    CHILD_CHECK(phone.status() == 1);
    CHILD_CHECK(!phone.takeAppearance());
    // Away, it is not taken for one that came back by a look that failed.
    fs::rename(dir, temp.path() / "away");
    CHILD_CHECK(phone.status() == 0);
    {
        const DescriptorsTaken all(0);
        CHILD_CHECK(phone.status() == EASYMOTO_E_IO);
        CHILD_CHECK(!phone.takeAppearance());
    }
    CHILD_CHECK(phone.status() == 0);
    fs::rename(temp.path() / "away", dir);
    CHILD_CHECK(phone.takeAppearance());

    bool faulted = false;
    bool counted = false;
    for (std::size_t spare = 1; spare <= 12; ++spare) {
        const DescriptorsTaken most(spare);
        const std::int32_t answer = phone.freeSpace("/a/");
        if (answer != free && answer != EASYMOTO_E_IO)
            std::fprintf(stderr, "%zu spare: %d bytes free\n", spare, answer);
        CHILD_CHECK(answer == free || answer == EASYMOTO_E_IO);
        (answer == free ? counted : faulted) = true;
    }
    CHILD_CHECK(faulted && counted);
    CHILD_CHECK(!phone.takeAppearance());
    return 0;
}

TEST(LookThatFails, IsNoAbsence)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(descriptorsRunOut()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace easymoto::test
