// SPDX-License-Identifier: GPL-3.0-or-later
// What an ordinary user's phone can hold that root never meets: folders and
// files the user cannot read or remove; and what another user may make in a
// shared folder: a chain of folders deeper than any name of the phone
// reaches, and folders by the thousand with the longest names. Each case runs in a child
// process that drops to an ordinary user when the suite runs as root, so
// that a root CI runs them too.
#include "PhonePath.h"
#include "TestSupport.h"
#include "UniqueFd.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// Root becomes "nobody", with a scratch folder of its own under base (the
// suite's may be root's alone), left in scratch and made TMPDIR; anyone else
// stays who they are, and gets one only when a base is asked for.
bool becomeOrdinaryUser(std::string &scratch, const char *base = nullptr)
{
    const bool root = ::geteuid() == 0;
    if (!root && !base)
        return true;
    constexpr uid_t Nobody = 65534;
    scratch = std::string(base ? base : "/tmp") + "/easymoto-user-XXXXXX";
    if (!::mkdtemp(scratch.data()) || (root && ::chown(scratch.c_str(), Nobody, Nobody) != 0) ||
        ::setenv("TMPDIR", scratch.c_str(), 1) != 0)
        return false;
    return !root ||
        (::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0 && ::geteuid() == Nobody);
}

// A file system in memory where there is one: the large trees below are
// quick to make and remove there.
const char *quickBase()
{
    struct stat info = {};
    return ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0
        ? "/dev/shm"
        : "/tmp";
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
// while the library runs: the next call leaves it out, and the listing shows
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
        const auto listed = DirectoryStore(phone.dir()).files(drive, true);
        CHILD_CHECK(listed.ok());
        CHILD_CHECK(std::any_of(listed.value.begin(), listed.value.end(), [](const DirectoryStore::Entry &entry) {
            return entry.name == "secret/" && entry.size < 0;
        }));
        fs::permissions(phone.dir() / drive / "secret", fs::perms::owner_all);
        CHILD_CHECK(phone.exact(drive));
    }
    return 0;
}

constexpr int ChainDepth = 10000;

// A chain of depth folders "d" under folder, made a level at a time (its
// path is longer than a path may be), the deepest holding a file of size
// bytes.
bool makeDeepChain(const fs::path &folder, int depth, std::size_t size)
{
    UniqueFd level(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth && level; ++i) {
        if (::mkdirat(level.get(), "d", 0755) != 0)
            return false;
        level = UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!level)
        return false;
    const UniqueFd file(::openat(level.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string bytes(size, 'd');
    return file && ::write(file.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// In the child: the phone holds a chain of folders far deeper than any name
// of the phone reaches: drive c's free space is a fault of the phone, found
// with a descriptor and a frame a level down to the limit only, and the rest
// of the phone works as before.
int deepChainIsAFault()
{
    Scratch scratch;
    CHILD_CHECK(becomeOrdinaryUser(scratch.path, quickBase()));
    // Only a hang fails by this.
    ::alarm(600);
    {
        bool made = false;
        WatchedPhone phone([&made](const fs::path &dir) { made = makeDeepChain(dir / "c", ChainDepth, 4321); });
        CHILD_CHECK(made);
        CHILD_CHECK(phone.freeSpace("c") == EASYMOTO_E_IO);
        CHILD_CHECK(DirectoryStore(phone.dir()).files("c", true).code == EASYMOTO_E_IO);
        CHILD_CHECK(phone.exact("a"));
        CHILD_CHECK(phone.service().status() == 1);
        CHILD_CHECK(phone.service().deleteFile("/c/mobile/picture/Photo_0001.jpg") == EASYMOTO_OK);
    }
    return 0;
}

TEST(OrdinaryUser, AChainDeeperThanAnyNameReachesIsAFaultOfThePhone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(deepChainIsAFault()), ::testing::ExitedWithCode(0), "");
}

// Resident anonymous memory of this process, in bytes: the heap and the
// threads' stacks, not the pages of the programs and libraries mapped in.
std::int64_t residentHeap()
{
    std::istringstream status(readText("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::stoll(line.substr(8)) * 1024;
    return -1;
}

// A folder of many folders with the longest names the phone allows there:
// the walk stops at the drive's limit of entries, and the memory it took,
// a folder's names at most, is no more than a few megabytes.
constexpr int LongNamedFolders = 20000;
constexpr std::int64_t GrownAtMost = 8 * 1024 * 1024;

int manyLongNamedFoldersCostLittle()
{
    Scratch scratch;
    CHILD_CHECK(becomeOrdinaryUser(scratch.path, quickBase()));
    ::alarm(120);
    {
        WatchedPhone phone;
        CHILD_CHECK(phone.exact("a"));
        const std::int64_t before = residentHeap();
        CHILD_CHECK(before > 0);
        const UniqueFd root(::open(phone.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        CHILD_CHECK(root && ::mkdirat(root.get(), "a/many", 0755) == 0);
        const UniqueFd folder(::openat(root.get(), "a/many", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        CHILD_CHECK(static_cast<bool>(folder));
        // "/a/many/" and the name: 255 bytes.
        std::string name(MaxPathLength - 8, 'n');
        for (int i = 0; i < LongNamedFolders; ++i) {
            std::snprintf(name.data() + name.size() - 15, 16, "%015d", i);
            CHILD_CHECK(::mkdirat(folder.get(), name.c_str(), 0755) == 0);
        }
        CHILD_CHECK(phone.freeSpace("a") == EASYMOTO_E_IO);
        const std::int64_t grown = residentHeap() - before;
        if (grown > GrownAtMost)
            std::fprintf(stderr, "grew by %lld bytes\n", static_cast<long long>(grown));
        CHILD_CHECK(grown <= GrownAtMost);
    }
    return 0;
}

TEST(OrdinaryUser, ManyLongNamedFoldersCostAFewMegabytesAtMost)
{
#ifdef EASYMOTO_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(manyLongNamedFoldersCostLittle()), ::testing::ExitedWithCode(0), "");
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
