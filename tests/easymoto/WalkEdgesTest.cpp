// SPDX-License-Identifier: GPL-3.0-or-later
// The walk at its edges: trees deeper than the folders it holds, entries of
// no type, a large folder left in its middle, a tree moved under a walk,
// file systems whose inode numbers meet, sizes past what 64 bits hold, and a
// phone reached through a symlink.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "PhoneService.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// Files by their path on the drive; a folder that could not be read as
// "path/" with -1, as driveFiles gives it.
using Listing = std::map<std::string, std::int64_t>;

Listing listingOf(const std::vector<DirectoryStore::Entry> &entries)
{
    Listing files;
    for (const auto &entry : entries)
        files[entry.name] = entry.size;
    return files;
}

// Every regular file under drive, as a user would list it, links not followed.
Listing freshListing(const fs::path &drive)
{
    Listing files;
    for (const auto &entry : fs::recursive_directory_iterator(drive)) {
        struct stat info = {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files[fs::relative(entry.path(), drive).generic_string()] = info.st_size;
    }
    return files;
}

// Each entry of listed that expected lacks or has at another size; and, if
// whole, each of expected that listed lacks.
::testing::AssertionResult listedAsExpected(const Listing &listed, const Listing &expected, bool whole = true)
{
    std::string wrong;
    for (const auto &[name, size] : listed)
        if (const auto found = expected.find(name); found == expected.end() || found->second != size)
            wrong += "\n  listed " + name + " (" + std::to_string(size) + ")";
    for (const auto &[name, size] : expected)
        if (whole && !listed.contains(name))
            wrong += "\n  not listed " + name + " (" + std::to_string(size) + ")";
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong;
}

// The path of level k of a chain made by makeChain.
fs::path chainLevel(const fs::path &top, int levels, int k)
{
    fs::path at = top;
    for (int i = 1; i <= k; ++i)
        at /= i == levels ? "bottom" : "d";
    return at;
}

// A chain of folders under top, levels deep below it, the deepest named
// "bottom". Each level k above the deepest holds a file fk, a folder sk made
// before the next level and one uk made after it, whatever order the file
// system lists them in, each holding a file: names and sizes all of their own,
// so that a folder read in another's place is missed or miscounted.
void makeChain(const fs::path &top, int levels)
{
    for (int k = 0; k <= levels; ++k) {
        const fs::path level = chainLevel(top, levels, k);
        const auto size = [k](int extra) { return static_cast<std::size_t>(10 * k + extra); };
        fs::create_directories(level);
        writeText(level / ("f" + std::to_string(k)), std::string(size(1), 'f'));
        if (k == levels)
            break;
        fs::create_directory(level / ("s" + std::to_string(k)));
        writeText(level / ("s" + std::to_string(k)) / "x", std::string(size(3), 's'));
        fs::create_directory(chainLevel(top, levels, k + 1));
        fs::create_directory(level / ("u" + std::to_string(k)));
        writeText(level / ("u" + std::to_string(k)) / "y", std::string(size(7), 'u'));
    }
}

// About as deep as and far deeper than the dozen folders a walk holds, so
// that it climbs back by "..": a climb that stops short of or goes past the
// folder it wants opens the side folders there in the wrong place.
TEST(WalkEdges, DeepChainsAreCountedAndListedWhole)
{
    for (const int levels : {12, 13, 21, 25, 64}) {
        SCOPED_TRACE(std::to_string(levels) + " levels");
        WatchedPhone phone([levels](const fs::path &dir) { makeChain(dir / "a" / "t", levels); });
        EXPECT_TRUE(phone.exact("a"));
        const auto files = phone.store().driveFiles("a");
        ASSERT_TRUE(files.ok());
        EXPECT_TRUE(listedAsExpected(listingOf(files.value), freshListing(phone.dir() / "a")));
    }
}

// The walk's entry hook, set for the span of a test.
class EntryHook {
public:
    explicit EntryHook(std::function<void(std::string_view, unsigned char &)> hook)
    {
        folderEntryHook().set(std::move(hook));
    }
    ~EntryHook() { folderEntryHook().set(nullptr); }
    EntryHook(const EntryHook &) = delete;
    EntryHook &operator=(const EntryHook &) = delete;
};

// Some file systems (XFS made without ftype, some FUSE and network ones)
// give no entry a type: the walk asks each one's own, so that every file at
// any depth is counted and listed as anywhere else, each once, and links
// and special files still count for nothing.
TEST(WalkEdges, EntriesOfUnknownTypeAreCountedAndListed)
{
    const auto made = std::make_shared<std::atomic<int>>(0);
    const EntryHook unknown([made](std::string_view, unsigned char &type) {
        type = DT_UNKNOWN;
        ++*made;
    });
    WatchedPhone phone([](const fs::path &dir) {
        makeChain(dir / "a" / "t", 13);
        fs::create_hard_link(dir / "a" / "itunes.dat", dir / "a" / "t" / "again");
        fs::create_symlink("itunes.dat", dir / "a" / "link");
        fs::create_directory_symlink("t", dir / "a" / "folder-link");
        ASSERT_EQ(::mkfifo((dir / "a" / "fifo").c_str(), 0644), 0);
        fs::create_directories(dir / "c" / "x" / "y");
        writeText(dir / "c" / "x" / "y" / "z", std::string(777, 'z'));
    });
    for (const char *drive : {"a", "c"}) {
        SCOPED_TRACE(drive);
        EXPECT_TRUE(phone.exact(drive));
        const auto files = phone.store().driveFiles(drive);
        ASSERT_TRUE(files.ok());
        EXPECT_TRUE(listedAsExpected(listingOf(files.value), freshListing(phone.dir() / drive)));
    }
    EXPECT_GT(made->load(), 0) << "the walk never met the hook";
}

// A walk asks whether to go on every 1,024 entries of a folder, not only
// between folders: the end, asked while a walk reads a large folder at its
// first entry, in the middle of a thousand or further on, stops it within
// 1,024 more.
TEST(WalkEdges, TheEndAskedInsideALargeFolderStopsTheWalkWithin1024Entries)
{
    constexpr int Entries = 5000;
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    fs::create_directory(dir / "a" / "large");
    for (int i = 0; i < Entries; ++i)
        writeText(dir / "a" / "large" / ("entry-" + std::to_string(i)), "");

    for (const int at : {1, 1100, 2500}) {
        SCOPED_TRACE("the end asked at entry " + std::to_string(at));
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            int met = 0;   // entries of the large folder before the end was asked
            int after = 0; // and after
            bool reached = false;
            bool endAsked = false;
        };
        const auto state = std::make_shared<State>();
        auto store = std::make_unique<DirectoryStore>(dir);
        ASSERT_TRUE(store->settle());
        const EntryHook counting([state, at](std::string_view name, unsigned char &) {
            if (!name.starts_with("entry-"))
                return;
            std::unique_lock lock(state->mutex);
            if (state->reached) {
                ++state->after;
                return;
            }
            if (++state->met < at)
                return;
            state->reached = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->endAsked; });
        });
        storeEndingHook().set([state] {
            const std::lock_guard lock(state->mutex);
            state->endAsked = true;
            state->changed.notify_all();
        });
        store->askSettle();
        {
            std::unique_lock lock(state->mutex);
            ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::minutes(1), [&state] { return state->reached; }));
        }
        store.reset();
        storeEndingHook().set(nullptr);
        const std::lock_guard lock(state->mutex);
        EXPECT_LE(state->after, 1024);
    }
}

// A store walk and a listing of drive a, each held in its read of one folder
// while the test changes the tree, then let go. The store's walk was asked
// for, and its figure taken as it goes to sleep after the turn that made it.
class HeldWalks {
public:
    HeldWalks(WatchedPhone &phone, std::string folder)
        : store_(phone.store())
    {
        folderReadHook().set([state = state_, folder = std::move(folder)](std::string_view name) {
            if (name != folder)
                return;
            std::unique_lock lock(state->mutex);
            if (state->released)
                return;
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->released; });
        });
        threadSleepHook().set([state = state_, &store = store_](int) {
            {
                const std::lock_guard lock(state->mutex);
                if (!state->released || state->used)
                    return;
            }
            const auto space = store.space("a");
            const std::lock_guard lock(state->mutex);
            state->used = space.ok() ? space.value.used : -1;
            state->changed.notify_all();
        });
        listing_ = std::thread([this] { files_ = store_.driveFiles("a"); });
        store_.askSettle();
    }
    ~HeldWalks()
    {
        release();
        if (listing_.joinable())
            listing_.join();
        folderReadHook().set(nullptr);
        threadSleepHook().set(nullptr);
    }
    HeldWalks(const HeldWalks &) = delete;
    HeldWalks &operator=(const HeldWalks &) = delete;

    // Both walks held, the store's and the listing.
    bool waitUntilHeld()
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return state_->held == 2; });
    }

    // Lets both go on and waits for their ends: the listing, and the used
    // bytes the store's walk published.
    bool finish()
    {
        release();
        listing_.join();
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return state_->used.has_value(); });
    }

    const Result<std::vector<DirectoryStore::Entry>> &files() const { return files_; }
    std::int64_t used() const { return state_->used.value_or(-1); }

private:
    void release()
    {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
        std::optional<std::int64_t> used;
    };

    DirectoryStore &store_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    Result<std::vector<DirectoryStore::Entry>> files_;
    std::thread listing_;
};

constexpr int ChainLevels = 30;

// The levels of the chain that are moved while the walks are held in its
// bottom: wherever the held folders fall, some climb back up crosses the
// folder moved.
constexpr int MovedLevels[] = {2, 6, 11, 15, 20, 26};

std::int64_t usedNow(const fs::path &dir)
{
    return std::stoll(readText(dir / "capacity_a")) - freshFree(dir, "a");
}

// A folder moved off the phone under a walk, into a folder shaped like the
// chain above it whose own folders hold files of the user's: climbing ".."
// from the folder moved leads there, and nothing of it may be listed or
// counted as the phone's.
TEST(WalkEdges, AFolderMovedOffThePhoneUnderAWalkLeavesWhatIsAroundItThereOut)
{
    for (const int moved : MovedLevels) {
        SCOPED_TRACE("level " + std::to_string(moved) + " moved off the phone");
        WatchedPhone phone([](const fs::path &dir) { makeChain(dir / "a" / "t", ChainLevels); });
        const fs::path chain = phone.dir() / "a" / "t";
        const fs::path mirror = phone.box() / "mirror" / "t";
        for (int k = 0; k < moved; ++k) {
            const fs::path level = chainLevel(mirror, ChainLevels, k);
            for (const char *side : {"s", "u"}) {
                fs::create_directories(level / (side + std::to_string(k)));
                writeText(level / (side + std::to_string(k)) / "outside", std::string(100000 + k, 'o'));
            }
        }
        const Listing before = freshListing(phone.dir() / "a");
        const std::int64_t usedBefore = usedNow(phone.dir());

        HeldWalks walks(phone, "bottom");
        ASSERT_TRUE(walks.waitUntilHeld());
        fs::rename(chainLevel(chain, ChainLevels, moved), chainLevel(mirror, ChainLevels, moved));
        ASSERT_TRUE(walks.finish());

        ASSERT_TRUE(walks.files().ok());
        EXPECT_TRUE(listedAsExpected(listingOf(walks.files().value), before, false));
        EXPECT_LE(walks.used(), usedBefore) << "files outside the phone counted";
        EXPECT_TRUE(phone.exact("a"));
    }
}

// A folder moved within the drive under a walk: the climb back up finds
// another parent and the walk opens its way down by names instead, so that
// every folder still on the drive is read, and each once.
TEST(WalkEdges, AFolderMovedWithinTheDriveUnderAWalkLeavesNothingUnread)
{
    for (const int moved : MovedLevels) {
        SCOPED_TRACE("level " + std::to_string(moved) + " moved within the drive");
        WatchedPhone phone([](const fs::path &dir) {
            makeChain(dir / "a" / "t", ChainLevels);
            fs::create_directory(dir / "a" / "m");
            writeText(dir / "a" / "m" / "m.bin", std::string(999, 'm'));
        });
        const fs::path chain = phone.dir() / "a" / "t";
        const Listing before = freshListing(phone.dir() / "a");
        const std::int64_t usedBefore = usedNow(phone.dir());

        HeldWalks walks(phone, "bottom");
        ASSERT_TRUE(walks.waitUntilHeld());
        fs::rename(chainLevel(chain, ChainLevels, moved), phone.dir() / "a" / "m" / "d");
        ASSERT_TRUE(walks.finish());

        // Every file listed by the name it had as the walk went by, none as unreadable.
        ASSERT_TRUE(walks.files().ok());
        EXPECT_TRUE(listedAsExpected(listingOf(walks.files().value), before));
        EXPECT_EQ(walks.used(), usedBefore);
        EXPECT_TRUE(phone.exact("a"));
    }
}

// A folder under base, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const fs::path &base)
    {
        std::string pattern = (base / "easymoto-walk-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            removeTree(path_);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

constexpr std::int64_t FourEiB = std::int64_t{1} << 62;

// Whether a file of 4 EiB can be made in folder: most file systems stop far short.
bool holdsFourEiB(const fs::path &folder)
{
    if (folder.empty())
        return false;
    const fs::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool fits = ::ftruncate(fd, FourEiB) == 0 && ::fstat(fd, &info) == 0 && info.st_size == FourEiB;
    ::close(fd);
    ::unlink(probe.c_str());
    return fits;
}

// Files with a second name, sparse and of 4 EiB each: counted once each,
// and their sum stops at the largest 64-bit number however many there are,
// so the drive shows full, never empty.
TEST(WalkEdges, HardLinkedSparseFilesPastSixtyFourBitsLeaveNothingFree)
{
    std::optional<ScratchDir> scratch;
    for (const fs::path &base : {fs::temp_directory_path(), fs::path("/dev/shm")}) {
        scratch.emplace(base);
        if (holdsFourEiB(scratch->path()))
            break;
        scratch.reset();
    }
    if (!scratch)
        GTEST_SKIP() << "no file system here holds a file of 4 EiB";
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int32_t LargestFree = std::numeric_limits<std::int32_t>::max();
    struct Case {
        int linked; // files of 4 EiB with two names each
        int single; // and with one
        std::int64_t capacity;
        std::int32_t free;
    };
    const Case cases[] = {
        {1, 0, Largest, LargestFree}, {2, 0, 4194304, 0}, {2, 0, Largest, 0}, {3, 0, 4194304, 0},
        {4, 0, 4194304, 0},           {4, 0, Largest, 0}, {1, 1, Largest, 0}, {3, 1, 4194304, 0},
    };
    for (const auto &[linked, single, capacity, free] : cases) {
        SCOPED_TRACE(std::to_string(linked) + " linked, " + std::to_string(single) + " single, capacity " +
                     std::to_string(capacity));
        const fs::path dir = scratch->path() / "phone";
        writeDirectoryPhone(dir, demoContents());
        writeText(dir / "capacity_a", std::to_string(capacity));
        fs::create_directory(dir / "a" / "again");
        for (int i = 0; i < linked + single; ++i) {
            const fs::path file = dir / "a" / ("sparse" + std::to_string(i));
            writeText(file, "");
            fs::resize_file(file, static_cast<std::uintmax_t>(FourEiB));
            if (i < linked)
                fs::create_hard_link(file, dir / "a" / "again" / file.filename());
        }
        {
            DirectoryStore *store = nullptr;
            Phone phone(makeStore(dir, store));
            ASSERT_TRUE(store->settle());
            EXPECT_EQ(phone.freeSpace("/a/"), free);
        }
        fs::remove_all(dir);
    }
}

// EASYMOTO_PHONE set for the test's span, as a user would set it.
class PhoneVariable {
public:
    explicit PhoneVariable(const fs::path &dir) { ::setenv("EASYMOTO_PHONE", dir.c_str(), 1); }
    ~PhoneVariable() { ::unsetenv("EASYMOTO_PHONE"); }
    PhoneVariable(const PhoneVariable &) = delete;
    PhoneVariable &operator=(const PhoneVariable &) = delete;
};

// DIR may be a symlink, or a chain of them, to the phone: that is no fault
// to tell the user of, and the phone answers. What the link leads to is
// what is told of.
TEST(WalkEdges, APhoneReachedThroughASymlinkIsAPhone)
{
    TempDir temp;
    const fs::path phoneDir = temp.path() / "phone";
    writeDirectoryPhone(phoneDir, demoContents());
    writeText(temp.path() / "file", "x");
    fs::create_directory_symlink(phoneDir, temp.path() / "link");
    fs::create_directory_symlink("link", temp.path() / "chain");
    fs::create_symlink(temp.path() / "file", temp.path() / "to-file");
    fs::create_symlink(temp.path() / "missing", temp.path() / "dangling");
    struct Case {
        const char *name;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        {"link", std::nullopt},
        {"chain", std::nullopt},
        {"to-file", "is not a directory"},
        {"dangling", "does not exist"},
    };
    for (const auto &[name, why] : cases) {
        SCOPED_TRACE(name);
        const fs::path dir = temp.path() / name;
        EXPECT_EQ(DirectoryStore::whyNotAPhone(dir), why);
        {
            const PhoneVariable variable(dir);
            ::testing::internal::CaptureStderr();
            phoneFromEnvironment();
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(said.empty(), !why) << said;
        }
        if (why)
            continue;
        DirectoryStore *store = nullptr;
        Phone phone(makeStore(dir, store));
        ASSERT_TRUE(store->settle());
        EXPECT_EQ(phone.status(), 1);
        EXPECT_EQ(phone.freeSpace("/a/"), freshFree(phoneDir, "a"));
        const std::string out = (temp.path() / "out").string();
        const int status = std::system(
            (std::string("'") + EASYMOTO_PHONE_TOOL + "' list '" + dir.string() + "' >'" + out + "' 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out);
        EXPECT_NE(readText(out).find("status 1"), std::string::npos) << readText(out);
    }
}

// File systems mounted for the span of a child, unmounted before its
// temporary folder goes, so that nothing is left behind in it.
class Mounts {
public:
    bool add(const fs::path &at)
    {
        if (::mount("walk", at.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return false;
        points_.push_back(at);
        return true;
    }
    ~Mounts()
    {
        for (const auto &at : points_)
            ::umount2(at.c_str(), MNT_DETACH);
    }

private:
    std::vector<fs::path> points_;
};

::testing::AssertionResult freeAsCounted(Phone &phone, const fs::path &dir)
{
    const std::int32_t figure = phone.freeSpace("/a/");
    const std::int32_t fresh = freshFree(dir, "a");
    if (figure == fresh)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << figure << " bytes free, a fresh count " << fresh;
}

// In the child: two file systems in drive a, whose roots are both inode 1.
int countTwoRootsOfOneInodeNumber()
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    if (!ownMounts())
        return 2;
    Mounts mounts;
    for (const int i : {1, 2}) {
        const fs::path at = dir / "a" / ("m" + std::to_string(i));
        fs::create_directory(at);
        CHILD_CHECK(mounts.add(at));
        writeText(at / ("file" + std::to_string(i)), std::string(static_cast<std::size_t>(1000 * i + 11), 'm'));
    }
    struct stat first = {};
    struct stat second = {};
    CHILD_CHECK(::stat((dir / "a" / "m1").c_str(), &first) == 0 && ::stat((dir / "a" / "m2").c_str(), &second) == 0);
    CHILD_CHECK(first.st_ino == second.st_ino && first.st_dev != second.st_dev);

    DirectoryStore *store = nullptr;
    Phone phone(makeStore(dir, store));
    CHILD_CHECK(store->settle());
    CHILD_CHECK(freeAsCounted(phone, dir));
    const auto files = store->driveFiles("a");
    CHILD_CHECK(files.ok());
    CHILD_CHECK(listedAsExpected(listingOf(files.value), freshListing(dir / "a")));
    return 0;
}

TEST(WalkEdges, FileSystemsWhoseRootsShareAnInodeNumberAreEachCountedAndListed)
{
    expectPassesWithMountsOfItsOwn(countTwoRootsOfOneInodeNumber);
}

} // namespace
} // namespace easymoto::test
