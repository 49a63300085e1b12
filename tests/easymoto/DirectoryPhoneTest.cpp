// SPDX-License-Identifier: GPL-3.0-or-later
// What only a phone kept in a directory can meet: symlinks and special files
// planted in it, settings files, and being unplugged with shell commands.
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "PhoneService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// root/above.txt, root/box/beside.txt and the phone in root/box/phone: a
// sentinel above the phone and one beside it.
struct PhoneInABox {
    PhoneInABox()
    {
        fs::create_directories(box());
        writeText(above(), "above");
        writeText(beside(), "beside");
        writeDirectoryPhone(dir(), demoContents());
    }

    fs::path root() const { return temp_.path(); }
    fs::path box() const { return root() / "box"; }
    fs::path above() const { return root() / "above.txt"; }
    fs::path beside() const { return box() / "beside.txt"; }
    fs::path dir() const { return box() / "phone"; }

    TempDir temp_; // first: the rest lives in it
    Phone phone{std::make_unique<DirectoryStore>(dir())};
};

// Inheriting the box gives each test a new directory and phone, and lets the bodies use dir(),
// phone and settle() by their bare names.
class DirectoryPhoneTest : public ::testing::Test, protected PhoneInABox {};

TEST_F(DirectoryPhoneTest, SymlinksAreNeitherFollowedNorRemoved)
{
    struct Case {
        const char *name;
        std::function<void(PhoneInABox &)> plant;
        std::function<std::int32_t(Phone &)> call;
        std::int32_t result;
    };
    const auto remove = [](const char *path) { return [path](Phone &phone) { return phone.deleteFile(path); }; };
    const Case cases[] = {
        {"file link to a sentinel beside", [](auto &t) { fs::create_symlink(t.beside(), t.dir() / "a" / "link.gif"); },
         remove("/a/link.gif"), EASYMOTO_E_REFUSED},
        {"relative file link to a sentinel above",
         [](auto &t) { fs::create_symlink("../../../above.txt", t.dir() / "a" / "up.gif"); }, remove("/a/up.gif"),
         EASYMOTO_E_REFUSED},
        {"dangling link", [](auto &t) { fs::create_symlink(t.box() / "nothing", t.dir() / "a" / "gone"); },
         remove("/a/gone"), EASYMOTO_E_REFUSED},
        {"folder link out of the phone", [](auto &t) { fs::create_directory_symlink(t.box(), t.dir() / "a" / "out"); },
         remove("/a/out/beside.txt"), EASYMOTO_E_REFUSED},
        {"folder link to another drive",
         [](auto &t) { fs::create_directory_symlink(t.dir() / "c" / "mobile", t.dir() / "a" / "other"); },
         remove("/a/other/picture/Photo_0001.jpg"), EASYMOTO_E_REFUSED},
        {"folder in the middle of a path swapped for a link",
         [](auto &t) {
             fs::rename(t.dir() / "a" / "mobile", t.box() / "mobile");
             fs::create_directory_symlink(t.box() / "mobile", t.dir() / "a" / "mobile");
         },
         remove("/a/mobile/audio/MyToneDB.db"), EASYMOTO_E_REFUSED},
        {"drive folder is a link, delete",
         [](auto &t) {
             fs::rename(t.dir() / "a", t.box() / "a");
             fs::create_directory_symlink(t.box() / "a", t.dir() / "a");
         },
         remove("/a/itunes.dat"), EASYMOTO_E_REFUSED},
        {"drive folder is a link, free space",
         [](auto &t) {
             fs::rename(t.dir() / "a", t.box() / "a");
             fs::create_directory_symlink(t.box() / "a", t.dir() / "a");
         },
         [](Phone &phone) { return phone.freeSpace("/a/"); }, EASYMOTO_E_IO},
        {"system area is a link",
         [](auto &t) {
             fs::create_directory(t.box() / "system");
             writeText(t.box() / "system" / "ALARMCLOCK", "outside");
             fs::remove_all(t.dir() / "system");
             fs::create_directory_symlink(t.box() / "system", t.dir() / "system");
         },
         remove("ALARMCLOCK"), EASYMOTO_E_REFUSED},
        {"system file is a link",
         [](auto &t) {
             fs::remove(t.dir() / "system" / "ALARMCLOCK");
             fs::create_symlink(t.beside(), t.dir() / "system" / "ALARMCLOCK");
         },
         remove("ALARMCLOCK"), EASYMOTO_E_REFUSED},
        {"record is a link",
         [](auto &t) {
             fs::remove(t.dir() / "seem" / "seem_0004_0001.bin");
             fs::create_symlink(t.beside(), t.dir() / "seem" / "seem_0004_0001.bin");
         },
         [](Phone &phone) {
             std::array<std::uint8_t, 9> buffer{};
             return phone.readRecord(4, 1, 0, 9, buffer.data());
         },
         EASYMOTO_E_IO},
        {"capacity setting is a link",
         [](auto &t) {
             writeText(t.box() / "capacity", "4194304\n");
             fs::remove(t.dir() / "capacity_a");
             fs::create_symlink(t.box() / "capacity", t.dir() / "capacity_a");
         },
         [](Phone &phone) { return phone.freeSpace("/a/"); }, EASYMOTO_E_IO},
        {"status setting is a link",
         [](auto &t) {
             writeText(t.box() / "status", "1\n");
             fs::remove(t.dir() / "status");
             fs::create_symlink(t.box() / "status", t.dir() / "status");
         },
         [](Phone &phone) { return phone.status(); }, -1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PhoneInABox fresh;
        c.plant(fresh);
        const auto before = snapshot(fresh.root());
        EXPECT_EQ(c.call(fresh.phone), c.result);
        EXPECT_EQ(snapshot(fresh.root()), before);
        EXPECT_EQ(readText(fresh.above()), "above");
        EXPECT_EQ(readText(fresh.beside()), "beside");
    }
}

TEST_F(DirectoryPhoneTest, FreeSpaceCountsNestedFilesButNoSymlinks)
{
    const std::int32_t before = phone.freeSpace("/a/");
    writeText(box() / "big", std::string(100000, 'b'));
    fs::create_symlink(box() / "big", dir() / "a" / "big_link");
    fs::create_directory_symlink(box(), dir() / "a" / "box_link");
    EXPECT_EQ(phone.freeSpace("/a/"), before);

    fs::create_directories(dir() / "a" / "deep" / "er");
    writeText(dir() / "a" / "deep" / "er" / "file", std::string(1000, 'f'));
    EXPECT_EQ(phone.freeSpace("/a/"), before - 1000);
}

// Sparse files can claim more bytes than 64 bits hold, on a file system
// that any user may write (tmpfs takes files of up to 8 EiB): a drive that
// full has nothing free, whatever the capacity, and still none once one of
// them is deleted while the rest still claim more than it holds.
TEST(HugeSparseFiles, NeverMakeADriveLookEmpty)
{
    struct statfs shm = {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no tmpfs at /dev/shm to write";
    constexpr std::int64_t FourEiB = std::int64_t{1} << 62;
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        int files; // of 4 EiB each
        std::int64_t capacity;
        std::int32_t free;
        std::int32_t freeOnceOneIsDeleted;
    };
    for (const auto &[files, capacity, free, freeOnceOneIsDeleted] :
         {Case{1, 4194304, 0, 4194304}, Case{2, 4194304, 0, 0}, Case{3, 4194304, 0, 0}, Case{3, Largest, 0, 0},
          Case{2, Largest, 0, Int32Max}, Case{1, Largest, Int32Max, Int32Max}}) {
        SCOPED_TRACE(std::to_string(files) + " files, capacity " + std::to_string(capacity));
        const fs::path dir = fs::path("/dev/shm") / ("easymoto-sparse-" + std::to_string(::getpid()));
        writeDirectoryPhone(dir, demoContents());
        fs::remove_all(dir / "a");
        fs::create_directory(dir / "a");
        writeText(dir / "capacity_a", std::to_string(capacity));
        for (int i = 0; i < files; ++i) {
            writeText(dir / "a" / ("sparse" + std::to_string(i)), "");
            fs::resize_file(dir / "a" / ("sparse" + std::to_string(i)), FourEiB);
        }
        {
            Phone phone(std::make_unique<DirectoryStore>(dir));
            EXPECT_EQ(phone.freeSpace("/a/"), free);
            ASSERT_EQ(phone.deleteFile("/a/sparse0"), EASYMOTO_OK);
            EXPECT_EQ(phone.freeSpace("/a/"), freeOnceOneIsDeleted);
        }
        fs::remove_all(dir);
    }
}

TEST_F(DirectoryPhoneTest, OnlyRegularFilesAreDeleted)
{
    // An empty folder is the telling case, because a general remove call would delete it, while a
    // full one would fail anyway.
    fs::create_directory(dir() / "a" / "empty");
    ASSERT_EQ(::mkfifo((dir() / "a" / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir() / "seem" / "seem_0279_0002.bin").c_str(), 0600), 0);
    const auto before = snapshot(root());

    EXPECT_EQ(phone.deleteFile("/a/empty"), EASYMOTO_E_REFUSED);
    EXPECT_EQ(phone.deleteFile("/a/pipe"), EASYMOTO_E_REFUSED);
    std::array<std::uint8_t, 17> buffer{};
    // Never opened for a blocking read: the call returns.
    EXPECT_EQ(phone.readRecord(279, 2, 1, 17, buffer.data()), EASYMOTO_E_IO);
    EXPECT_EQ(snapshot(root()), before);
}

TEST_F(DirectoryPhoneTest, ADeletedFileIsGoneFromTheDirectory)
{
    ASSERT_TRUE(fs::exists(dir() / "a" / "mobile" / "system" / "shutter1.amr"));
    EXPECT_EQ(phone.deleteFile("/a/mobile/system/shutter1.amr"), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir() / "a" / "mobile" / "system" / "shutter1.amr"));
    EXPECT_TRUE(fs::exists(dir() / "a" / "mobile" / "system" / "shutter2.amr"));

    EXPECT_EQ(phone.deleteFile("ALARMCLOCK"), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir() / "system" / "ALARMCLOCK"));
}

TEST_F(DirectoryPhoneTest, UnpluggedByRenamingPluggedInByRenamingBack)
{
    // With no library thread, the appearance is taken by hand.
    ASSERT_TRUE(phone.takeAppearance());
    expectUnplugCycle(
        callsOf(phone), dir(), "/a/itunes.dat", [this] { return phone.takeAppearance(); },
        [this](const fs::path &) { EXPECT_FALSE(phone.takeAppearance()) << "appeared while away"; });
}

TEST_F(DirectoryPhoneTest, ADirectoryWithoutRecordsIsNoPhone)
{
    // No settle follows: the status has to notice the missing folder at the call itself. The link
    // made next leads to the very same records, yet does not count as the folder.
    fs::rename(dir() / "seem", box() / "seem");
    EXPECT_EQ(phone.status(), 0);
    fs::create_directory_symlink(box() / "seem", dir() / "seem");
    EXPECT_EQ(phone.status(), 0);
    EXPECT_EQ(phone.deleteFile("/a/itunes.dat"), EASYMOTO_E_NO_PHONE);
}

TEST_F(DirectoryPhoneTest, StatusSetting)
{
    struct Case {
        const char *text;
        std::int32_t status;
    };
    // Spaces and line ends around the number are ignored, but nothing else is. Text that is not 1,
    // 0 or -1 reads as -1, the same answer as a written -1.
    for (const auto [text, status] :
         {Case{"1", 1}, Case{"0", 0}, Case{"-1", -1}, Case{"-1\n", -1}, Case{" 1 \r\n", 1}, Case{"2", -1},
          Case{"-2", -1}, Case{"yes", -1}, Case{"", -1}, Case{"1x", -1}, Case{"1 1", -1}}) {
        writeText(dir() / "status", text);
        EXPECT_EQ(phone.status(), status) << '"' << text << '"';
    }
    writeText(dir() / "status", std::string(100, '1'));
    EXPECT_EQ(phone.status(), -1) << "oversized";
    // A missing file means 1, unlike an empty one, which gave -1 above.
    fs::remove(dir() / "status");
    EXPECT_EQ(phone.status(), 1) << "no setting";
}

TEST_F(DirectoryPhoneTest, CapacitySetting)
{
    // What the demo files take up, worked out from drive a's 4 MiB. If 4000000 bytes were free,
    // 194304 would be used, and a capacity of 5000000 should then leave 4805696.
    const std::int64_t used = 4 * 1024 * 1024 - phone.freeSpace("/a/");
    struct Case {
        const char *text;
        std::int32_t free;
    };
    // With capacity 0 the files exceed the drive, and the answer is 0, not a negative number. The
    // last text has 20 digits, more than 64 bits hold, and is an error instead of being cut to
    // fit. The setting is read at each call, so no settle is needed.
    for (const auto [text, free] : {Case{"5000000\n", static_cast<std::int32_t>(5000000 - used)}, Case{"0", 0},
                                    Case{"", EASYMOTO_E_IO}, Case{"-5", EASYMOTO_E_IO}, Case{"12abc", EASYMOTO_E_IO},
                                    Case{"0x100", EASYMOTO_E_IO}, Case{"99999999999999999999", EASYMOTO_E_IO}}) {
        writeText(dir() / "capacity_a", text);
        EXPECT_EQ(phone.freeSpace("/a/"), free) << '"' << text << '"';
    }
    fs::remove(dir() / "capacity_a");
    EXPECT_EQ(phone.freeSpace("/a/"), EASYMOTO_E_IO);
    EXPECT_GT(phone.freeSpace("/c/"), 0) << "each drive has its own";
}

TEST_F(DirectoryPhoneTest, ADriveWithoutAFolderIsEmpty)
{
    fs::remove_all(dir() / "c");
    EXPECT_EQ(phone.freeSpace("/c/"), 1024 * 1024);
    EXPECT_EQ(phone.deleteFile("/c/mobile/picture/Photo_0001.jpg"), EASYMOTO_E_NOT_FOUND);
}

TEST_F(DirectoryPhoneTest, RecordFiles)
{
    std::array<std::uint8_t, 32> buffer{};
    writeText(dir() / "seem" / recordFileName(279, 1), "");
    EXPECT_EQ(phone.readRecord(279, 1, 1, 17, buffer.data()), 0) << "an empty record";
    writeText(dir() / "seem" / recordFileName(1234, 56), "xyz");
    EXPECT_EQ(phone.readRecord(1234, 56, 0, 32, buffer.data()), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "xyz");
    // One byte longer than the largest record, so that the 4096 returned comes from the file's
    // size and not from the length asked for.
    std::vector<std::uint8_t> largest(4097);
    writeText(dir() / "seem" / recordFileName(722, 1), std::string(4096, 'v'));
    EXPECT_EQ(phone.readRecord(722, 1, 0, 4097, largest.data()), 4096) << "the largest record";
    EXPECT_EQ(largest[4095], 'v');
    // One byte over the limit fails the read even though just 25 bytes are asked for: the size of
    // the file decides, not the part wanted.
    writeText(dir() / "seem" / recordFileName(722, 1), std::string(4097, 'v'));
    EXPECT_EQ(phone.readRecord(722, 1, 0, 25, buffer.data()), EASYMOTO_E_IO) << "oversized";
}

// DIR -> MID -> P1, then MID pointed at P2 while the library runs: P2 is
// another phone, which answers once counted; nothing is done on P1, and the
// figures are P2's.
TEST(PhoneReachedThroughSymlinks, PointedElsewhereIsAnotherPhone)
{
    TempDir temp;
    const fs::path p1 = temp.path() / "p1";
    const fs::path p2 = temp.path() / "p2";
    const fs::path mid = temp.path() / "mid";
    const fs::path dir = temp.path() / "dir";
    for (const auto &[phone, size] : {std::pair{p1, 1000}, std::pair{p2, 35000}}) {
        writeDirectoryPhone(phone, demoContents());
        writeText(phone / "a" / "victim", std::string(static_cast<std::size_t>(size), 'v'));
    }
    fs::create_directory_symlink(p1, mid);
    fs::create_directory_symlink(mid, dir);
    Phone phone(std::make_unique<DirectoryStore>(dir));
    ASSERT_EQ(phone.freeSpace("/a/"), freshFree(p1, "a"));

    fs::remove(mid);
    fs::create_directory_symlink(p2, mid);
    const auto first = snapshot(p1);
    // Refused while P2 is counted, or done on P2.
    const std::int32_t deleted = phone.deleteFile("/a/victim");
    EXPECT_TRUE(deleted == EASYMOTO_E_NO_PHONE || deleted == EASYMOTO_OK) << deleted;
    EXPECT_EQ(phone.freeSpace("/a/"), freshFree(p2, "a"));
    if (deleted != EASYMOTO_OK) {
        EXPECT_EQ(phone.deleteFile("/a/victim"), EASYMOTO_OK);
    }
    EXPECT_FALSE(fs::exists(p2 / "a" / "victim"));
    EXPECT_EQ(phone.freeSpace("/a/"), freshFree(p2, "a"));
    EXPECT_EQ(snapshot(p1), first) << "the first phone was touched";
}

// DIR a symlink to P1, then to P2 with no call in between: the thread meets
// and counts P2 by itself, and P2 is announced like a phone plugged in,
// though no call saw the phone away.
TEST(PhoneReachedThroughSymlinks, ReplacedUnseenIsAnnounced)
{
    TempDir temp;
    const fs::path dir = temp.path() / "dir";
    for (const char *phone : {"p1", "p2"})
        writeDirectoryPhone(temp.path() / phone, demoContents());
    fs::create_directory_symlink(temp.path() / "p1", dir);
    CallbackLog log;
    PhoneService service(std::make_unique<Phone>(std::make_unique<DirectoryStore>(dir)));
    ASSERT_EQ(service.start([&log] { log.record(); }), EASYMOTO_OK);
    ASSERT_TRUE(log.waitForCalls(1));
    ASSERT_EQ(service.status(), 1);

    fs::create_directory_symlink(temp.path() / "p2", temp.path() / "next");
    fs::rename(temp.path() / "next", dir);
    EXPECT_TRUE(log.waitForCalls(2)) << "the second phone was never announced";
    EXPECT_EQ(service.status(), 1);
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
TEST(PhoneReachedThroughSymlinks, IsAPhone)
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
        Phone phone(std::make_unique<DirectoryStore>(dir));
        EXPECT_EQ(phone.status(), 1);
        EXPECT_EQ(phone.freeSpace("/a/"), freshFree(phoneDir, "a"));
        const std::string out = (temp.path() / "out").string();
        const int status = std::system(
            (std::string("'") + EASYMOTO_PHONE_TOOL + "' list '" + dir.string() + "' >'" + out + "' 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out);
        EXPECT_NE(readText(out).find("status 1"), std::string::npos) << readText(out);
    }
}

// A command goes only to the phone whose status let it through: another put
// in its place between the two looks is met, and takes no command meant for
// the first, until a look of its own.
TEST(AnotherPhoneInPlace, TakesNoCommandMeantForTheFirst)
{
    TempDir temp;
    const fs::path dir = temp.path() / "phone";
    writeDirectoryPhone(dir, demoContents());
    writeDirectoryPhone(temp.path() / "another", demoContents());
    DirectoryStore store(dir);
    const auto first = store.presence();
    ASSERT_EQ(first.status, 1);

    fs::rename(dir, temp.path() / "first");
    fs::rename(temp.path() / "another", dir);
    EXPECT_EQ(store.removeFile({"a", {"itunes.dat"}}), EASYMOTO_E_NO_PHONE);
    EXPECT_TRUE(fs::exists(dir / "a" / "itunes.dat"));
    EXPECT_TRUE(fs::exists(temp.path() / "first" / "a" / "itunes.dat"));
    const auto second = store.presence();
    EXPECT_EQ(second.status, 1);
    EXPECT_GT(second.arrival, first.arrival) << "taken for the first phone";
    EXPECT_EQ(store.removeFile({"a", {"itunes.dat"}}), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir / "a" / "itunes.dat"));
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

// In the child: two file systems in drive a, whose roots are both inode 1,
// each counted and listed.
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

    DirectoryStore store(dir);
    CHILD_CHECK(store.status() == 1);
    const auto free = store.space("a");
    CHILD_CHECK(free.ok() && clampedFree(free.value) == freshFree(dir, "a"));
    const auto files = store.files("a", true);
    CHILD_CHECK(files.ok());
    for (const char *name : {"m1/file1", "m2/file2"})
        CHILD_CHECK(std::any_of(files.value.begin(), files.value.end(),
                                [name](const DirectoryStore::Entry &entry) { return entry.name == name; }));
    return 0;
}

TEST(MountsInADrive, WhoseRootsShareAnInodeNumberAreEachCountedAndListed)
{
    expectPassesWithMountsOfItsOwn(countTwoRootsOfOneInodeNumber);
}

TEST(WriteDirectoryPhone, RefusesADirectoryThatIsNotEmpty)
{
    TempDir temp;
    writeText(temp.path() / "keep", "mine");
    EXPECT_THROW(writeDirectoryPhone(temp.path(), demoContents()), std::runtime_error);
    EXPECT_EQ(snapshot(temp.path()), (std::map<std::string, std::string>{{"keep", "file: mine"}}));

    fs::create_directory(temp.path() / "empty");
    writeDirectoryPhone(temp.path() / "empty", demoContents());
    DirectoryStore store(temp.path() / "empty");
    EXPECT_EQ(store.status(), 1);
}

} // namespace
} // namespace easymoto::test
