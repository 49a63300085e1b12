// SPDX-License-Identifier: GPL-3.0-or-later
// The moments where a running figure goes wrong: a deletion while the
// library's thread reads the very folder or has not reached it yet, lost
// events, folders moved away and back, files with several names, depth, a
// folder on the way to the phone made unseen. Each is brought about through
// a hook on the library's thread, never by waiting, and judged by a fresh
// count of the directory.
#include "DirectoryPhoneWriter.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace easymoto::test {
namespace {

// a/f/x0..x19 and a/g/y0..y19, sizes 1000 to 1019 bytes.
void addFolders(const fs::path &dir)
{
    for (const char *folder : {"f", "g"}) {
        fs::create_directories(dir / "a" / folder);
        for (int i = 0; i < 20; ++i)
            writeText(dir / "a" / folder / (std::string(folder == std::string("f") ? "x" : "y") + std::to_string(i)),
                      std::string(static_cast<std::size_t>(1000 + i), 'd'));
    }
    fs::create_directories(dir / "a" / "hold");
}

void append(const fs::path &file, std::size_t bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, '+');
}

// Deletes one file through the library each time the library's thread has
// listed the named folder, and notes what the very next call showed. Where
// nothing but the deletions changes the phone meanwhile, the call before each
// deletion must also show a whole figure: a fresh count of that moment.
class DeleteWhileReading {
public:
    struct Seen {
        std::string path;
        std::int32_t result = 0;
        std::int64_t freed = 0; // what the next call showed
        std::int64_t size = 0;  // what the file held
        std::int32_t before = 0;
        std::int32_t whole = 0; // a fresh count before the deletion
    };

    DeleteWhileReading(WatchedPhone &phone, std::string folder, std::deque<std::string> paths, bool onlyDeletions)
        : onlyDeletions_(onlyDeletions)
        , phone_(phone)
        , folder_(std::move(folder))
        , paths_(std::move(paths))
        , expected_(paths_.size())
    {}

    // The hook's work, for folderReadHook or for a hold's.
    void onRead(std::string_view name)
    {
        std::string path;
        {
            const std::lock_guard lock(mutex_);
            if (name != folder_ || paths_.empty())
                return;
            path = paths_.front();
            paths_.pop_front();
        }
        Seen seen{path};
        seen.size = static_cast<std::int64_t>(fs::file_size(phone_.dir() / path.substr(1)));
        seen.before = phone_.freeSpace("a");
        if (onlyDeletions_)
            seen.whole = freshFree(phone_.dir(), "a");
        seen.result = phone_.service().deleteFile(path.c_str());
        seen.freed = phone_.freeSpace("a") - seen.before;
        const std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        done_.notify_all();
    }

    // Every deletion made, each shown at the very next call.
    void check()
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(done_.wait_for(lock, std::chrono::minutes(5), [this] { return seen_.size() == expected_; }))
            << seen_.size() << " of " << expected_ << " deletions made";
        for (const auto &seen : seen_) {
            EXPECT_EQ(seen.result, EASYMOTO_OK) << seen.path;
            EXPECT_EQ(seen.freed, seen.size) << seen.path << ": not shown at the next call";
            if (onlyDeletions_) {
                EXPECT_EQ(seen.before, seen.whole) << seen.path << ": a call before it saw no whole figure";
            }
        }
    }

private:
    bool onlyDeletions_;
    WatchedPhone &phone_;
    std::string folder_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::string> paths_;
    std::size_t expected_;
    std::vector<Seen> seen_;
};

std::deque<std::string> files(const char *folder, const char *prefix, int from, int count)
{
    std::deque<std::string> paths;
    for (int i = from; i < from + count; ++i)
        paths.push_back(std::string("/a/") + folder + "/" + prefix + std::to_string(i));
    return paths;
}

// The phone renamed away and straight back.
void plugOutAndIn(WatchedPhone &phone)
{
    fs::rename(phone.dir(), phone.box() / "away");
    fs::rename(phone.box() / "away", phone.dir());
}

// A deletion through the library: a walk follows, and nothing else changes.
void deleteThroughTheLibrary(WatchedPhone &phone)
{
    ASSERT_EQ(phone.service().deleteFile("/a/itunes.dat"), EASYMOTO_OK);
}

TEST(DeletionWhileTheThreadReads, EndsEqualToAFreshCount)
{
    struct Case {
        const char *name;
        const char *folder; // deleted from while this folder is read
        std::deque<std::string> paths;
        // Makes the thread read the folder; sets the hook to the deletions
        // first, with arm, or itself while the thread is held.
        std::function<void(WatchedPhone &, const std::function<void(std::string_view)> &hook)> makeItRead;
        bool onlyDeletions = false; // nothing else changes the phone meanwhile
    };
    const auto plain = [](void (*act)(WatchedPhone &)) {
        return [act](WatchedPhone &phone, const std::function<void(std::string_view)> &hook) {
            folderReadHook().set(hook);
            act(phone);
        };
    };
    const auto appendX0 = [](WatchedPhone &phone) { append(phone.dir() / "a" / "f" / "x0", 500); };
    const Case cases[] = {
        {"once, in the folder an outside change has it read again", "f", files("f", "x", 1, 1), plain(appendX0)},
        {"twelve times in a row, each walk of the drive given up and made again", "f", files("f", "x", 1, 12),
         plain(appendX0)},
        {"in a folder the walk after a deletion has not reached yet", "a", files("g", "y", 1, 1),
         plain(deleteThroughTheLibrary), true},
        {"twelve times in a row while the walk after a deletion reads it", "f", files("f", "x", 1, 12),
         plain(deleteThroughTheLibrary), true},
        {"while a walk held in a folder of many new files goes on", "f", files("f", "x", 1, 3),
         [](WatchedPhone &phone, const std::function<void(std::string_view)> &hook) {
             ThreadHold hold("hold");
             phone.store().askSettle();
             ASSERT_TRUE(hold.waitUntilHeld());
             overflowTheEventQueue(phone.dir() / "a" / "hold");
             hold.handOver(hook);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPhone phone(addFolders);
        ASSERT_TRUE(phone.exact("a"));
        DeleteWhileReading deleting(phone, c.folder, c.paths, c.onlyDeletions);
        c.makeItRead(phone, [&deleting](std::string_view name) { deleting.onRead(name); });
        // A walk now, not after the pause that the last walk's length sets.
        phone.store().askSettle();
        deleting.check();
        folderReadHook().set(nullptr);
        EXPECT_TRUE(phone.exact("a"));
        EXPECT_TRUE(phone.exact("c"));
    }
}

// A file deleted through the library while a walk of its drive is under way,
// before the walk met it, after, or just as it was about to: the figure that
// walk publishes is a fresh count already, not only the one after the next
// walk, and takes in a change made from outside meanwhile too. Read on the
// thread itself as it goes to sleep, before any other walk can begin.
TEST(DeletionDuringAWalk, LeavesTheWalkAFreshCount)
{
    struct Case {
        const char *name;
        const char *at;   // /a/g/y1 is deleted once the walk has read this folder, or meets this entry
        bool fromOutside; // a file is written in a/f as well, before the walk reaches it
    };
    const Case cases[] = {
        {"in a folder the walk had not reached yet", "a", false},
        {"in a folder the walk had read", "g", false},
        {"in the folder the walk was listing, just before it met the file", "y1", false},
        {"in a folder the walk had not reached yet, and a file written there", "a", true},
    };
    struct Published {
        std::mutex mutex;
        std::condition_variable seen;
        bool deleted = false;
        std::optional<std::int32_t> figure;
        std::int32_t fresh = 0;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPhone phone(addFolders);
        ASSERT_TRUE(phone.exact("a"));
        // Shared with the hooks, which may still be leaving when the loop goes on.
        const auto published = std::make_shared<Published>();
        const auto deleteAt = [&phone, published, c](std::string_view name) {
            {
                const std::lock_guard lock(published->mutex);
                if (name != c.at || std::exchange(published->deleted, true))
                    return;
            }
            if (c.fromOutside)
                writeText(phone.dir() / "a" / "f" / "new", std::string(5000, 'n'));
            EXPECT_EQ(phone.service().deleteFile("/a/g/y1"), EASYMOTO_OK);
        };
        folderReadHook().set(deleteAt);
        folderEntryHook().set([deleteAt](std::string_view name, unsigned char &) { deleteAt(name); });
        threadSleepHook().set([&phone, published](int) {
            const std::int32_t figure = phone.freeSpace("a");
            const std::int32_t fresh = freshFree(phone.dir(), "a");
            const std::lock_guard lock(published->mutex);
            if (!published->deleted || published->figure)
                return;
            published->figure = figure;
            published->fresh = fresh;
            published->seen.notify_all();
        });
        phone.store().askSettle();
        std::unique_lock lock(published->mutex);
        ASSERT_TRUE(
            published->seen.wait_for(lock, std::chrono::minutes(1), [&] { return published->figure.has_value(); }));
        EXPECT_EQ(*published->figure, published->fresh);
    }
}

// A count under way is the thread's own until it is whole: a call made while
// it reads sees the last whole figure.
TEST(CountInProgress, IsNeverSeenByACall)
{
    WatchedPhone phone(addFolders);
    ASSERT_TRUE(phone.exact("a"));
    const std::int32_t before = phone.freeSpace("a");
    std::mutex mutex;
    std::vector<std::int32_t> seen;
    folderReadHook().set([&](std::string_view name) {
        const std::int32_t now = phone.freeSpace("a");
        if (name == "g") {
            const std::lock_guard lock(mutex);
            seen.push_back(now);
        }
    });
    fs::rename(phone.dir(), phone.box() / "away");
    writeText(phone.box() / "away" / "a" / "g" / "new", std::string(50000, 'n'));
    fs::rename(phone.box() / "away", phone.dir());
    ASSERT_TRUE(phone.settle());
    folderReadHook().set(nullptr);
    // Whole figures only: the last one before, or the one with the new file
    // (the thread may take the change in before it counts afresh).
    const std::int32_t after = freshFree(phone.dir(), "a");
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(seen.empty()) << "the hook never ran: the test proves nothing";
        for (const std::int32_t figure : seen)
            EXPECT_TRUE(figure == before || figure == after) << figure << " is neither " << before << " nor " << after;
    }
    EXPECT_TRUE(phone.exact("a"));
}

TEST(DriveFolderThatAppears, IsCounted)
{
    struct Case {
        const char *name;
        std::function<void(WatchedPhone &)> bring;
    };
    const Case cases[] = {
        {"made in place",
         [](WatchedPhone &phone) {
             fs::create_directories(phone.dir() / "c" / "sub");
             writeText(phone.dir() / "c" / "sub" / "file", std::string(3000, 'c'));
         }},
        {"made beside and renamed into place",
         [](WatchedPhone &phone) {
             fs::create_directories(phone.box() / "newc" / "sub");
             writeText(phone.box() / "newc" / "sub" / "file", std::string(3000, 'c'));
             writeText(phone.box() / "newc" / "top", std::string(1234, 'c'));
             fs::rename(phone.box() / "newc", phone.dir() / "c");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPhone phone([](const fs::path &dir) { fs::remove_all(dir / "c"); });
        ASSERT_EQ(phone.freeSpace("c"), 1024 * 1024) << "no folder: an empty drive";
        c.bring(phone);
        EXPECT_TRUE(phone.exact("c"));
    }
}

// A change inside a folder that is renamed away and straight back, at the
// worst moment: just as the thread opens the way to the changed folder.
TEST(FolderRenamedAwayAndBack, KeepsTheChangeInside)
{
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "r" / "p1" / "F");
        writeText(dir / "a" / "r" / "p1" / "F" / "f", std::string(1000, 'f'));
    });
    ASSERT_TRUE(phone.exact("a"));
    const fs::path r = phone.dir() / "a" / "r";
    std::mutex mutex;
    int step = 0;
    folderCheckHook().set([&](int, const std::string &name) {
        const std::lock_guard lock(mutex);
        if (step == 0 && name == "p1") {
            fs::rename(r / "p1", r / "p1x"); // the open that follows the check fails
            step = 1;
        } else if (step == 1) {
            fs::rename(r / "p1x", r / "p1"); // and back, before anything else is opened
            step = 2;
        }
    });
    append(r / "p1" / "F" / "f", 500);
    // The walk the hook met may miss the folder; the next one, of the tree
    // as it is by then, counts it.
    ASSERT_TRUE(phone.settle());
    folderCheckHook().set(nullptr);
    EXPECT_TRUE(phone.exact("a"));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(step, 2) << "the hook never ran: the test proves nothing";
    }

    // The whole phone, likewise.
    append(r / "p1" / "F" / "f", 700);
    plugOutAndIn(phone);
    EXPECT_TRUE(phone.exact("a"));
}

// A file counts once per drive, as storage holds it, whatever its names:
// a/h/x (1000 bytes) with the names each case gives it, then a change.
TEST(FileWithSeveralNames, EndsEqualToAFreshCount)
{
    struct Case {
        const char *name;
        std::vector<const char *> links; // more names of a/h/x
        std::function<void(WatchedPhone &)> change;
    };
    const auto remove = [](const char *path) {
        return [path](WatchedPhone &phone) { ASSERT_EQ(phone.service().deleteFile(path), EASYMOTO_OK) << path; };
    };
    const auto nothing = [](WatchedPhone &) {};
    const Case cases[] = {
        {"two names in one folder", {"a/h/y"}, nothing},
        {"two names in two folders", {"a/g/y"}, nothing},
        {"two names on two drives", {"c/y"}, nothing},
        {"written through the other name",
         {"a/g/y"},
         [](WatchedPhone &phone) { append(phone.dir() / "a" / "g" / "y", 500); }},
        {"written through its name on the other drive, which hears nothing of it",
         {"c/y"},
         [](WatchedPhone &phone) { append(phone.dir() / "a" / "h" / "x", 50000); }},
        {"a name made while it runs",
         {},
         [](WatchedPhone &phone) { fs::create_hard_link(phone.dir() / "a/h/x", phone.dir() / "a/g/y"); }},
        {"one name deleted through the library: nothing taken off",
         {"a/g/y"},
         [](WatchedPhone &phone) {
             // Held in a walk, the thread cannot make the figure right again
             // before it is read.
             ThreadHold hold("g");
             phone.store().askSettle();
             ASSERT_TRUE(hold.waitUntilHeld());
             const std::int32_t before = phone.freeSpace("a");
             ASSERT_EQ(phone.service().deleteFile("/a/g/y"), EASYMOTO_OK);
             EXPECT_EQ(phone.freeSpace("a"), before);
         }},
        {"one name deleted from outside", {"a/g/y"}, [](WatchedPhone &phone) { fs::remove(phone.dir() / "a/g/y"); }},
        {"the name on the other drive deleted through the library", {"c/y"}, remove("/c/y")},
        {"all names deleted, the last taken off at once",
         {"a/h/y", "a/g/y"},
         [remove](WatchedPhone &phone) {
             remove("/a/h/y")(phone);
             remove("/a/g/y")(phone);
             const std::int32_t before = phone.freeSpace("a");
             remove("/a/h/x")(phone);
             EXPECT_EQ(phone.freeSpace("a"), before + 1000) << "its last name: shown at the next call";
         }},
        {"one name renamed away and back",
         {"a/g/y"},
         [](WatchedPhone &phone) {
             fs::rename(phone.dir() / "a/g/y", phone.box() / "y");
             EXPECT_TRUE(phone.exact("a"));
             fs::rename(phone.box() / "y", phone.dir() / "a/g/y");
         }},
        {"rm -r of a folder holding one name",
         {"a/g/y"},
         [](WatchedPhone &phone) { fs::remove_all(phone.dir() / "a/g"); }},
        {"a file renamed over one of its names",
         {"a/g/y"},
         [](WatchedPhone &phone) {
             writeText(phone.box() / "new", std::string(2000, 'n'));
             fs::rename(phone.box() / "new", phone.dir() / "a/g/y");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPhone phone([&c](const fs::path &dir) {
            fs::create_directories(dir / "a" / "h");
            fs::create_directories(dir / "a" / "g");
            writeText(dir / "a/h/x", std::string(1000, 'h'));
            for (const char *link : c.links)
                fs::create_hard_link(dir / "a/h/x", dir / link);
        });
        ASSERT_TRUE(phone.exact("a"));
        ASSERT_TRUE(phone.exact("c"));
        c.change(phone);
        EXPECT_TRUE(phone.exact("a"));
        EXPECT_TRUE(phone.exact("c"));
    }
}

// A settle asked just as the thread wakes, before it reads what was asked:
// the wake-up it leaves must not be lost with the one the thread takes.
TEST(Settle, AskedAsTheThreadWakesStillReturns)
{
    WatchedPhone phone;
    std::mutex mutex;
    std::condition_variable asked;
    std::optional<std::uint64_t> ticket;
    threadLoopHook().set([&] {
        const std::lock_guard lock(mutex);
        if (!ticket) {
            ticket = phone.store().askSettle();
            asked.notify_all();
        }
    });
    // Whatever turn the thread is in, one more follows, with the hook set.
    phone.store().wake();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(asked.wait_for(lock, std::chrono::minutes(1), [&] { return ticket.has_value(); }));
    lock.unlock(); // the hook takes it at every turn of the thread
    EXPECT_TRUE(phone.store().waitSettled(*ticket)) << "the settle asked then was never answered";
    threadLoopHook().set(nullptr);
}

// More changes in one folder while the thread is held than the folder has
// files: each is taken in.
TEST(ManyChangesInOneFolder, AreAllTakenIn)
{
    const int files = 5000;
    WatchedPhone phone(addFolders);
    {
        ThreadHold hold("hold");
        phone.store().askSettle();
        ASSERT_TRUE(hold.waitUntilHeld());
        for (int i = 0; i < files; ++i)
            writeText(phone.dir() / "a" / "f" / ("many" + std::to_string(i)), "m");
        fs::remove(phone.dir() / "a" / "f" / "x3");
    }
    EXPECT_TRUE(phone.exact("a"));
}

// A second name made while the phone's first walk runs, in a folder it has
// not entered yet: the link count changes, no watched folder hears of it, and
// the walk meets the file under both names.
TEST(SecondNameMadeDuringTheFirstWalk, CountsTheFileOnce)
{
    WatchedPhone phone([](const fs::path &dir) {
        fs::create_directories(dir / "a" / "f" / "sub"); // read right after f
        writeText(dir / "a" / "f" / "file", std::string(100000, 'f'));
        folderReadHook().set([dir](std::string_view name) {
            if (name == "f" && !fs::exists(dir / "a" / "f" / "sub" / "second"))
                fs::create_hard_link(dir / "a" / "f" / "file", dir / "a" / "f" / "sub" / "second");
        });
    });
    folderReadHook().set(nullptr);
    ASSERT_TRUE(fs::exists(phone.dir() / "a" / "f" / "sub" / "second"))
        << "the hook never ran: the test proves nothing";
    EXPECT_TRUE(phone.exact("a"));
}

// An outside change while the thread walks: counted by the walks the
// thread makes by itself, unasked, with no event to tell it. The figure is
// taken as the thread goes to sleep after a walk of the drive begun since.
TEST(OutsideChange, IsCountedByTheNextWalkUnasked)
{
    for (const char *changed : {"a", "c"}) {
        SCOPED_TRACE(std::string("drive ") + changed + " changed");
        WatchedPhone phone([](const fs::path &dir) { fs::create_directories(dir / "a" / "hold"); });
        ASSERT_TRUE(phone.settle());
        std::mutex mutex;
        std::condition_variable slept;
        bool walked = false;
        std::optional<std::int32_t> figure;
        {
            ThreadHold hold("hold");
            phone.store().askSettle();
            ASSERT_TRUE(hold.waitUntilHeld());
            writeText(phone.dir() / changed / "new", std::string(5000, 'n'));
            fs::remove(phone.dir() / "a" / "itunes.dat");
            threadSleepHook().set([&](int) {
                const std::int32_t now = phone.freeSpace(changed);
                const std::lock_guard lock(mutex);
                if (walked && !figure)
                    figure = now;
                slept.notify_all();
            });
            // The drive's own folder is read first in each of its walks.
            hold.handOver([&](std::string_view name) {
                const std::lock_guard lock(mutex);
                walked = walked || name == changed;
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(slept.wait_for(lock, std::chrono::minutes(1), [&] { return figure.has_value(); }));
        EXPECT_EQ(*figure, freshFree(phone.dir(), changed));
        lock.unlock();
        threadSleepHook().set(nullptr);
        folderReadHook().set(nullptr);
    }
}

// A new phone answers once both its drives are counted: while the thread
// walks the second, it is neither announced nor taking commands.
TEST(NewPhone, AnswersOnlyOnceBothDrivesAreCounted)
{
    WatchedPhone phone;
    writeDirectoryPhone(phone.box() / "other", demoContents());
    ThreadHold hold("c");
    fs::rename(phone.dir(), phone.box() / "old");
    fs::rename(phone.box() / "other", phone.dir());
    EXPECT_EQ(phone.service().status(), 0); // a call meets it, and wakes the thread
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_EQ(phone.service().status(), 0) << "drive a counted, c not yet";
    EXPECT_EQ(phone.freeSpace("c"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone.log().calls(), 1);
    hold.release();
    ASSERT_TRUE(phone.log().waitForCalls(2));
    EXPECT_EQ(phone.service().status(), 1);
    EXPECT_TRUE(phone.exact("c"));
}

// Another phone counted between a deletion's look at the phone and its
// unlink: the file stays on the phone that was replaced, and the call says
// there is no phone.
TEST(NewPhone, TakesNoDeletionMeantForTheOldOne)
{
    StoreOnDisk phone;
    DirectoryStore &store = phone.store();
    ASSERT_EQ(store.status(), 1);
    const auto caller = std::this_thread::get_id();
    bool swapped = false;
    folderCheckHook().set([&](int, const std::string &name) {
        if (std::this_thread::get_id() != caller || name != "a" || swapped)
            return;
        swapped = true;
        phone.putAnotherInPlace();
        EXPECT_TRUE(store.settle());
        EXPECT_EQ(store.status(), 1) << "the new phone is the counted one";
    });
    EXPECT_EQ(store.removeFile({"a", {"itunes.dat"}}), EASYMOTO_E_NO_PHONE);
    folderCheckHook().set(nullptr);
    ASSERT_TRUE(swapped) << "the hook never ran: the test proves nothing";
    EXPECT_TRUE(fs::exists(phone.old() / "a" / "itunes.dat"));
    EXPECT_TRUE(fs::exists(phone.dir() / "a" / "itunes.dat"));
}

// A file written from outside and deleted through the library before the
// thread has walked it: the figure is never below nothing, and the walk
// the deletion asks for makes it exact.
TEST(FileMadeAndDeletedBeforeAWalk, NeverShowsMoreThanTheCapacity)
{
    WatchedPhone phone([](const fs::path &dir) { fs::create_directories(dir / "a" / "hold"); });
    ASSERT_TRUE(phone.settle());
    {
        ThreadHold hold("hold");
        phone.store().askSettle();
        ASSERT_TRUE(hold.waitUntilHeld());
        writeText(phone.dir() / "a" / "big", std::string(3 * 1024 * 1024, 'b'));
        ASSERT_EQ(phone.service().deleteFile("/a/big"), EASYMOTO_OK);
        EXPECT_LE(phone.freeSpace("a"), std::stoi(readText(phone.dir() / "capacity_a")));
    }
    EXPECT_TRUE(phone.exact("a"));
}

// The timeouts that the store's thread sleeps with while this lives. What
// they are kept in lives on with a sleep that began before the end.
class SleepTimeouts {
public:
    SleepTimeouts()
    {
        threadSleepHook().set([state = state_](int timeout) {
            const std::lock_guard lock(state->mutex);
            state->timeouts.push_back(timeout);
            state->slept.notify_all();
        });
    }
    ~SleepTimeouts() { threadSleepHook().set(nullptr); }
    SleepTimeouts(const SleepTimeouts &) = delete;
    SleepTimeouts &operator=(const SleepTimeouts &) = delete;

    // Waits for a sleep whose timeout is wanted, among those since forget.
    bool waitFor(const std::function<bool(int)> &wanted)
    {
        std::unique_lock lock(state_->mutex);
        return state_->slept.wait_for(lock, std::chrono::minutes(1), [&] {
            return std::find_if(state_->timeouts.begin(), state_->timeouts.end(), wanted) != state_->timeouts.end();
        });
    }
    std::vector<int> seen()
    {
        const std::lock_guard lock(state_->mutex);
        return state_->timeouts;
    }
    void forget()
    {
        const std::lock_guard lock(state_->mutex);
        state_->timeouts.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable slept;
        std::vector<int> timeouts;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The phone unplugged while a drive is walked again every so often (a file
// has a name on each drive): with no phone there is nothing to walk, and
// the thread sleeps until a call finds it again.
TEST(UnpluggedPhone, TheThreadSleepsWithoutATimeout)
{
    WatchedPhone phone([](const fs::path &dir) {
        writeText(dir / "a" / "x", std::string(1000, 'x'));
        fs::create_hard_link(dir / "a" / "x", dir / "c" / "y");
    });
    ASSERT_TRUE(phone.settle());
    fs::rename(phone.dir(), phone.box() / "away");
    ASSERT_TRUE(phone.settle());
    {
        SleepTimeouts sleeps;
        // A turn of its own, which finds no phone.
        ASSERT_TRUE(phone.settle());
        ASSERT_TRUE(sleeps.waitFor([](int) { return true; }));
        for (const int timeout : sleeps.seen())
            EXPECT_EQ(timeout, -1) << "with no phone, the thread means to wake by itself";
    }
    fs::rename(phone.box() / "away", phone.dir());
    EXPECT_EQ(phone.service().status(), 1);
    EXPECT_TRUE(phone.exact("a"));
    EXPECT_TRUE(phone.exact("c"));
}

// The same phone plugged in again while the thread sleeps without a
// timeout: the call that finds it wakes the thread, unasked to settle,
// which from then on means to wake by itself to walk it again.
TEST(UnpluggedPhone, PluggedInAgainIsWalkedAgainUnasked)
{
    WatchedPhone phone;
    ASSERT_TRUE(phone.settle());
    fs::rename(phone.dir(), phone.box() / "away");
    {
        SleepTimeouts sleeps;
        ASSERT_TRUE(phone.settle()); // a turn that finds no phone
        // A turn begun before the phone went may sleep after the hook is set;
        // each turn after the first that finds no phone finds none either.
        ASSERT_TRUE(sleeps.waitFor([](int timeout) { return timeout == -1; }));
        sleeps.forget();
        fs::rename(phone.box() / "away", phone.dir());
        writeText(phone.dir() / "a" / "new", std::string(1234, 'n'));
        phone.service().status(); // finds the phone
        EXPECT_TRUE(sleeps.waitFor([](int timeout) { return timeout >= 0; }))
            << "the thread was not woken by the call that found the phone";
    }
    EXPECT_TRUE(phone.exact("a"));
}

// a/many holds 300 folders; the thread is held once it has listed it, with
// all of them to go.
void addManyFolders(const fs::path &dir)
{
    for (int i = 0; i < 300; ++i)
        fs::create_directories(dir / "a" / "many" / ("d" + std::to_string(i)));
}

// The end asked while a walk has hundreds of folders to go: the thread reads
// at most one more folder, then ends.
TEST(EndDuringALongWalk, ReadsAtMostOneMoreFolder)
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    addManyFolders(dir);
    auto store = std::make_unique<DirectoryStore>(dir);
    ASSERT_TRUE(store->settle());

    std::atomic<int> readAfterTheEnd{0};
    ThreadHold hold("many");
    store->askSettle();
    ASSERT_TRUE(hold.waitUntilHeld());
    // Let go only once the end is asked.
    storeEndingHook().set([&] { hold.handOver([&](std::string_view) { ++readAfterTheEnd; }); });
    store.reset();
    storeEndingHook().set(nullptr);
    folderReadHook().set(nullptr);
    EXPECT_LE(readAfterTheEnd, 1);
}

// Another phone put in place while a walk of the old one has hundreds of
// folders to go: once a call has met it, the thread reads at most one more
// folder of the old phone before it turns to the new one.
TEST(AnotherPhoneDuringALongWalk, ReadsAtMostOneMoreFolderOfTheOld)
{
    StoreOnDisk phone(addManyFolders);
    DirectoryStore &store = phone.store();

    std::atomic<int> readOfTheOld{0};
    {
        ThreadHold hold("many");
        store.askSettle();
        ASSERT_TRUE(hold.waitUntilHeld());
        phone.putAnotherInPlace();
        store.status(); // meets the new phone
        // Only the old phone has folders d0 to d299.
        hold.handOver([&](std::string_view name) { readOfTheOld += name.starts_with("d") ? 1 : 0; });
    }
    EXPECT_TRUE(store.settle());
    folderReadHook().set(nullptr);
    EXPECT_LE(readOfTheOld, 1);
    EXPECT_EQ(store.status(), 1);
}

// What the thread's first turn on a fresh demo phone, which walks every
// drive, leads to: the sleep it then means to take, and the clock's and the
// walking thread's processor time from the turn's start to that sleep.
// onFolder runs as each folder is read.
struct FirstTurn {
    std::chrono::milliseconds sleep{};
    DirectoryStore::Clock::duration took{};
    std::chrono::nanoseconds used{};
};

::testing::AssertionResult takeAFirstTurn(FirstTurn &seen, const std::function<void(std::string_view)> &onFolder = {})
{
    using Clock = DirectoryStore::Clock;
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    std::mutex mutex;
    std::condition_variable slept;
    bool done = false;
    Clock::time_point began;
    std::chrono::nanoseconds beganUsing{};
    threadLoopHook().set([&] {
        const std::lock_guard lock(mutex);
        if (!done) {
            began = Clock::now();
            beganUsing = ownTime();
        }
    });
    folderReadHook().set([&](std::string_view name) {
        if (onFolder)
            onFolder(name);
    });
    threadSleepHook().set([&](int timeout) {
        const std::lock_guard lock(mutex);
        if (!done) {
            seen.sleep = std::chrono::milliseconds(timeout);
            seen.took = Clock::now() - began;
            seen.used = ownTime() - beganUsing;
            done = true;
        }
        slept.notify_all();
    });
    bool sleeps = false;
    {
        const DirectoryStore store(dir);
        std::unique_lock lock(mutex);
        sleeps = slept.wait_for(lock, std::chrono::minutes(1), [&] { return done; });
    }
    threadLoopHook().set(nullptr);
    folderReadHook().set(nullptr);
    threadSleepHook().set(nullptr);
    if (!sleeps)
        return ::testing::AssertionFailure() << "the thread never slept";
    return ::testing::AssertionSuccess();
}

std::chrono::milliseconds pauseAfter(std::chrono::nanoseconds used)
{
    return std::max<std::chrono::milliseconds>(
        DirectoryStore::MinPause, std::chrono::ceil<std::chrono::milliseconds>(DirectoryStore::PausePerWalk * used));
}

// A small phone is walked, then left alone for MinPause: the thread means
// to sleep at least until MinPause has passed since the turn that walked
// every drive began, however long that turn took.
TEST(PauseAfterAWalk, IsAtLeastMinPauseOnASmallPhone)
{
    FirstTurn seen;
    ASSERT_TRUE(takeAFirstTurn(seen));
    EXPECT_GE(seen.sleep + std::chrono::ceil<std::chrono::milliseconds>(seen.took), DirectoryStore::MinPause)
        << "the thread means to sleep " << seen.sleep.count() << " ms after a turn of "
        << std::chrono::duration_cast<std::chrono::microseconds>(seen.took).count() << " us";
}

// Each drive's walk waits 300 ms without using a core of its own, as a walk
// waits for a busy machine's core or a slow disk, or while another thread
// of the process works: the pause grows with the processor time that the
// walking thread used, not with the wait, nor with the process's.
TEST(PauseAfterAWalk, GrowsWithTheThreadsProcessorTimeNotWithWaiting)
{
    struct Case {
        const char *name;
        void (*meanwhile)();
    };
    const Case cases[] = {
        {"waiting", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }},
        {"another thread working", [] { std::thread([] { burn(std::chrono::milliseconds(300)); }).join(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FirstTurn seen;
        ASSERT_TRUE(takeAFirstTurn(seen, [&c](std::string_view name) {
            if (name == "a" || name == "c")
                c.meanwhile();
        }));
        EXPECT_LE(seen.sleep, pauseAfter(seen.used) + std::chrono::milliseconds(1))
            << "the walks used " << std::chrono::duration_cast<std::chrono::microseconds>(seen.used).count()
            << " us of processor time";
    }
}

// Each drive's walk costs 150 ms of processor time (spent in the hook, as a
// big drive's walk spends it): the thread rests nine times the whole turn's
// cost, so that two drives' shares of a core do not add up. The clock runs
// on between the turn's start and the sleep, so the sleep and the time
// since add up to at least the rest.
TEST(PauseAfterAWalk, FollowsTheWholeTurnsCost)
{
    FirstTurn seen;
    ASSERT_TRUE(takeAFirstTurn(seen, [](std::string_view name) {
        if (name == "a" || name == "c")
            burn(std::chrono::milliseconds(150));
    }));
    EXPECT_GE(seen.sleep + std::chrono::ceil<std::chrono::milliseconds>(seen.took),
              DirectoryStore::PausePerWalk * std::chrono::milliseconds(300))
        << "the thread means to sleep " << seen.sleep.count() << " ms after a turn of "
        << std::chrono::duration_cast<std::chrono::milliseconds>(seen.took).count() << " ms";
}

// Drive a holds a comb: d/d/d/.../file, and an empty folder beside each d.
// A walk that kept a descriptor for each folder still to be read would
// run out of them long before the file.
int countACombWithFewDescriptors()
{
    const auto openNow = [] {
        return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    };
    rlimit few = {};
    CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &few) == 0);
    few.rlim_cur = 64;
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &few) == 0);
    // Counted before the comb is made: a fresh count of the comb would
    // itself hold a descriptor a level, more than a build machine may give.
    std::int32_t expected = 0;
    const auto exactWithFew = [&](WatchedPhone &phone) { return phone.settle() && phone.freeSpace("a") == expected; };
    std::atomic<int> most{0};
    fs::path deep;
    WatchedPhone phone([&](const fs::path &dir) {
        expected = freshFree(dir, "a") - 1000;
        deep = dir / "a";
        for (int level = 0; level < 1100; ++level) {
            fs::create_directories(deep / "s");
            deep /= "d";
        }
        fs::create_directories(deep);
        deep /= "file";
        writeText(deep, std::string(1000, 'f'));
        folderReadHook().set([&](std::string_view) { most = std::max(most.load(), openNow()); });
    });
    CHILD_CHECK(exactWithFew(phone));
    folderReadHook().set(nullptr);
    // Besides those held between walks: the phone's directory, the drive's
    // folder, the listing's copy and at most a dozen folders.
    const int idle = openNow();
    CHILD_CHECK(::testing::AssertionResult(most - idle <= 16)
                << most - idle << " more descriptors held during the walk");
    append(deep, 500);
    expected -= 500;
    CHILD_CHECK(exactWithFew(phone));
    return 0;
}

TEST(DeepFolders, ACombIsCountedWithAHandfulOfDescriptors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(countACombWithFewDescriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(DeepFolders, CountAtAnyDepth)
{
    fs::path deep;
    WatchedPhone phone([&deep](const fs::path &dir) { deep = deepFile(dir / "a", 200, 4321); });
    EXPECT_TRUE(phone.exact("a"));
    append(deep, 1000);
    EXPECT_TRUE(phone.exact("a"));
}

} // namespace
} // namespace easymoto::test
