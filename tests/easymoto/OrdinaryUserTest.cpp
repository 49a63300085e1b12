// SPDX-License-Identifier: GPL-3.0-or-later
// What an ordinary user's phone can hold that root never meets: folders and
// files the user cannot read or remove. Each case runs in a child process
// that drops to an ordinary user when the suite runs as root, so that a
// root CI runs them too.
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <grp.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// Root becomes "nobody", with a scratch folder of its own under /tmp (the
// suite's may be root's alone), left in scratch; anyone else stays who they are.
bool becomeOrdinaryUser(std::string &scratch)
{
    if (::geteuid() != 0)
        return true;
    constexpr uid_t Nobody = 65534;
    scratch = "/tmp/easymoto-user-XXXXXX";
    if (!::mkdtemp(scratch.data()) || ::chown(scratch.c_str(), Nobody, Nobody) != 0 ||
        ::setenv("TMPDIR", scratch.c_str(), 1) != 0)
        return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0 && ::geteuid() == Nobody;
}

// The scratch folder, removed with all in it however the child ends.
struct Scratch {
    std::string path;
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        if (!path.empty())
            removeTree(path);
    }
};

struct Case {
    const char *drive;
    bool folder;  // a folder that cannot be read, else a file that cannot be read or removed
    bool atStart; // there before the library first sees the phone, else made while it runs
};

// drive/secret (mode 000) holds 7000 bytes no one but root may count;
// drive/locked (mode 500) holds file (mode 000), 5000 bytes, which stays.
void plant(const fs::path &dir, const Case &c)
{
    const fs::path drive = dir / c.drive;
    if (c.folder) {
        fs::create_directories(drive / "secret" / "inner");
        writeText(drive / "secret" / "kept", std::string(3000, 's'));
        writeText(drive / "secret" / "inner" / "deeper", std::string(4000, 's'));
        fs::permissions(drive / "secret", fs::perms::none);
    } else {
        fs::create_directories(drive / "locked");
        writeText(drive / "locked" / "file", std::string(5000, 'l'));
        fs::permissions(drive / "locked" / "file", fs::perms::none);
        fs::permissions(drive / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
}

void unplant(const fs::path &dir, const Case &c)
{
    const fs::path drive = dir / c.drive;
    fs::permissions(drive / (c.folder ? "secret" : "locked"), fs::perms::owner_all);
}

// In the child: the phone answers, its figures are what the user can count,
// what cannot be removed is an I/O fault, and the library ends.
int run(const Case &c)
{
    Scratch scratch;
    CHILD_CHECK(becomeOrdinaryUser(scratch.path));
    // Only a hang fails by this: the library must end on its own.
    ::alarm(120);
    {
        WatchedPhone phone([&c](const fs::path &dir) {
            if (c.atStart)
                plant(dir, c);
        });
        CHILD_CHECK(phone.log().calls() == 1);
        if (!c.atStart)
            plant(phone.dir(), c);
        CHILD_CHECK(phone.service().status() == 1);
        CHILD_CHECK(phone.exact("a"));
        CHILD_CHECK(phone.exact("c"));

        const std::string inside = "/" + std::string(c.drive) + (c.folder ? "/secret/kept" : "/locked/file");
        CHILD_CHECK(phone.service().deleteFile(inside.c_str()) == EASYMOTO_E_IO);
        // What can be removed still is, and shows at the next call.
        const std::int32_t before = phone.freeSpace("a");
        CHILD_CHECK(phone.service().deleteFile("/a/itunes.dat") == EASYMOTO_OK);
        CHILD_CHECK(phone.freeSpace("a") == before + demoSize("/a/itunes.dat"));
        CHILD_CHECK(phone.exact("a"));

        // Readable again: counted again.
        unplant(phone.dir(), c);
        CHILD_CHECK(phone.exact("a"));
        CHILD_CHECK(phone.exact("c"));
    }
    return 0;
}

// A phone inside a folder its user may enter but not list (0311 here; a
// shared folder of another user's at 0711 is the same to this user): every
// call answers, and the library ends.
int phoneInAFolderThatCannotBeListed()
{
    Scratch scratch;
    CHILD_CHECK(becomeOrdinaryUser(scratch.path));
    ::alarm(120);
    {
        WatchedPhone phone([](const fs::path &dir) {
            fs::permissions(dir.parent_path(),
                            fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec);
        });
        CHILD_CHECK(phone.service().status() == 1);
        CHILD_CHECK(phone.exact("a"));
        CHILD_CHECK(phone.exact("c"));
        std::array<std::uint8_t, 17> buffer{};
        CHILD_CHECK(phone.service().readRecord(279, 1, 1, 17, buffer.data()) == 17);
        const std::int32_t before = phone.freeSpace("a");
        CHILD_CHECK(phone.service().deleteFile("/a/itunes.dat") == EASYMOTO_OK);
        CHILD_CHECK(phone.freeSpace("a") == before + demoSize("/a/itunes.dat"));
        fs::permissions(phone.box(), fs::perms::owner_all);
    }
    return 0;
}

// A folder made unreadable (000), or listable but not searchable (r--)
// while the library runs: the next walk leaves it out, and the listing shows
// it as a folder that cannot be read. Made readable again, it counts again.
int folderMadeUnreadable(const char *drive, fs::perms mode)
{
    Scratch scratch;
    CHILD_CHECK(becomeOrdinaryUser(scratch.path));
    ::alarm(120);
    {
        WatchedPhone phone([drive](const fs::path &dir) {
            fs::create_directories(dir / drive / "secret" / "inner");
            writeText(dir / drive / "secret" / "kept", std::string(3000, 's'));
            writeText(dir / drive / "secret" / "inner" / "deeper", std::string(4000, 's'));
        });
        CHILD_CHECK(phone.exact(drive));
        fs::permissions(phone.dir() / drive / "secret", mode);
        CHILD_CHECK(phone.exact(drive));
        const auto listed = phone.store().driveFiles(drive);
        CHILD_CHECK(listed.ok());
        CHILD_CHECK(std::any_of(listed.value.begin(), listed.value.end(), [](const DirectoryStore::Entry &entry) {
            return entry.name == "secret/" && entry.size < 0;
        }));
        fs::permissions(phone.dir() / drive / "secret", fs::perms::owner_all);
        CHILD_CHECK(phone.exact(drive));
    }
    return 0;
}

TEST(OrdinaryUser, APhoneInAFolderThatCannotBeListedAnswers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(phoneInAFolderThatCannotBeListed()), ::testing::ExitedWithCode(0), "");
}

TEST(OrdinaryUser, AFolderMadeUnreadableIsLeftOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *drive : {"a", "c"})
        for (const auto mode : {fs::perms::none, fs::perms::owner_read}) {
            SCOPED_TRACE(std::string(drive) + (mode == fs::perms::none ? ", mode 000" : ", mode 400"));
            EXPECT_EXIT(std::exit(folderMadeUnreadable(drive, mode)), ::testing::ExitedWithCode(0), "");
        }
}

TEST(OrdinaryUser, UnreadableFoldersAndFilesAreLeftOutAndTheLibraryEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool folder : {true, false})
        for (const char *drive : {"a", "c"})
            for (const bool atStart : {true, false}) {
                const Case c{drive, folder, atStart};
                SCOPED_TRACE(std::string(folder ? "an unreadable folder" : "an unreadable, unremovable file") + " on " +
                             drive + (atStart ? ", there at the start" : ", made while it runs"));
                EXPECT_EXIT(std::exit(run(c)), ::testing::ExitedWithCode(0), "");
            }
}

} // namespace
} // namespace easymoto::test
