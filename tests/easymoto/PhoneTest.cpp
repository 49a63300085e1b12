// SPDX-License-Identifier: GPL-3.0-or-later
// One behaviour for both phones: every case runs on the demo phone in memory
// and on the same contents written into a directory.
#include "Phone.h"
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <limits>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

// Runs the same cases on a Phone over a MemoryStore and on one over a DirectoryStore, and demands
// equal results from both. Kind is the test parameter: makePhone reads it to choose the store, and
// the instantiation at the end turns it into the last part of the test's name. The cases check
// return codes, byte counts and free space, and hand reads a buffer filled with Canary, so that a
// write beyond the allowed length shows. gtest builds a new fixture for each case and kind, so no
// phone or directory passes from one case to the next.
enum class Kind { Demo, Directory };

// Serves both the failure messages and the test names. gtest accepts only letters, digits and
// underscores in a test name, so any name returned here must keep to them.
const char *name(Kind kind)
{
    return kind == Kind::Demo ? "Demo" : "Directory";
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace that declares
// Kind.
void PrintTo(Kind kind, std::ostream *out)
{
    *out << name(kind);
}

// Not a printable character in the default C locale, so a byte the library failed to write also
// fails the isgraph checks below.
constexpr std::uint8_t Canary = 0xCC;
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

class PhoneTest : public ::testing::TestWithParam<Kind> {
protected:
    // Each call builds a separate phone. The default restart time suits cases that never wait for
    // a restart; those that depend on its length pass their own.
    std::unique_ptr<Phone> makePhone(const PhoneContents &contents = demoContents(),
                                     std::chrono::milliseconds restartTime = 3s)
    {
        if (GetParam() == Kind::Demo)
            return std::make_unique<Phone>(std::make_unique<MemoryStore>(contents), restartTime);
        // The counter gives phone1, phone2 and so on, so a case that makes several phones never
        // writes one's files among another's.
        const auto dir = temp_.path() / ("phone" + std::to_string(++phones_));
        writeDirectoryPhone(dir, contents);
        auto phone = std::make_unique<Phone>(std::make_unique<DirectoryStore>(dir), restartTime);
        return phone;
    }

    // Phones are locals of the test body, so they are destroyed before this member is.
    TempDir temp_;
    int phones_ = 0;
};

std::array<std::uint8_t, 64> canaryBuffer()
{
    std::array<std::uint8_t, 64> buffer{};
    buffer.fill(Canary);
    return buffer;
}

// Takes the number of bytes that were allowed to change: 17 checks bytes 17 to 63, and 0 demands
// that the whole buffer is as it was.
bool untouchedFrom(const std::array<std::uint8_t, 64> &buffer, std::size_t first)
{
    for (std::size_t i = first; i < buffer.size(); ++i)
        if (buffer[i] != Canary)
            return false;
    return true;
}

TEST_P(PhoneTest, RecordsReadTheWayTheProgramReadsThem)
{
    const auto phone = makePhone();

    auto flex = canaryBuffer();
    ASSERT_EQ(phone->readRecord(279, 1, 1, 17, flex.data()), 17);
    // Steps by two: bytes 0, 2 and so on to 16 must be printable, nine in all, and the odd ones
    // between them are not checked.
    for (std::size_t i = 0; i < 17; i += 2)
        EXPECT_TRUE(std::isgraph(flex[i])) << "flex byte " << i;
    EXPECT_TRUE(untouchedFrom(flex, 17));

    auto version = canaryBuffer();
    ASSERT_EQ(phone->readRecord(722, 1, 0, 25, version.data()), 25);
    // The first four bytes are not held to be text; the 21 from byte 4 to byte 24 are.
    for (std::size_t i = 4; i < 25; ++i)
        EXPECT_TRUE(std::isgraph(version[i])) << "version byte " << i;
    EXPECT_TRUE(untouchedFrom(version, 25));

    auto identity = canaryBuffer();
    ASSERT_EQ(phone->readRecord(4, 1, 0, 9, identity.data()), 9);
    const std::string imei = decodeImei(identity.data());
    // Asserted, not expected, so that the check digit is never worked out on a string of the wrong
    // length.
    ASSERT_EQ(imei.size(), 15U);
    EXPECT_TRUE(luhnValid(imei)) << imei;
    EXPECT_TRUE(untouchedFrom(identity, 9));
}

TEST_P(PhoneTest, ReadWritesNoMoreThanCountNorTheRecord)
{
    const auto phone = makePhone();
    struct Case {
        std::int32_t count;
        std::int32_t written;
    };
    // The record is 17 bytes long, so the result is the smaller of count and 17: 16 gives 16, and
    // 18 gives 17. The last case claims far more room than the 64 bytes there are, and stays in
    // bounds only because the read ends with the record.
    for (const auto [count, written] :
         {Case{0, 0}, Case{1, 1}, Case{16, 16}, Case{17, 17}, Case{18, 17}, Case{Int32Max, 17}}) {
        auto buffer = canaryBuffer();
        EXPECT_EQ(phone->readRecord(279, 1, 1, count, buffer.data()), written) << "count " << count;
        EXPECT_TRUE(untouchedFrom(buffer, static_cast<std::size_t>(written))) << "count " << count;
    }
}

TEST_P(PhoneTest, BadReadsAreRefusedAndWriteNothing)
{
    const auto phone = makePhone();
    struct Case {
        std::int32_t seem, record, mode, count;
        bool nullBuffer;
        std::int32_t result;
    };
    // A null buffer, a negative count or a mode of 2 or -1 is an invalid argument. A negative seem
    // or record number is not: it is looked up like any other and not found.
    const Case cases[] = {
        {279, 1, 1, 17, true, EASYMOTO_E_INVALID},
        {279, 1, 1, -1, false, EASYMOTO_E_INVALID},
        {279, 1, 1, std::numeric_limits<std::int32_t>::min(), false, EASYMOTO_E_INVALID},
        {279, 1, 2, 17, false, EASYMOTO_E_INVALID},
        {279, 1, -1, 17, false, EASYMOTO_E_INVALID},
        {279, 2, 1, 17, false, EASYMOTO_E_NOT_FOUND},
        {280, 1, 1, 17, false, EASYMOTO_E_NOT_FOUND},
        {-279, 1, 1, 17, false, EASYMOTO_E_NOT_FOUND},
        {4, -1, 0, 9, false, EASYMOTO_E_NOT_FOUND},
        {99999, 1, 0, 9, false, EASYMOTO_E_NOT_FOUND},
    };
    for (const auto &c : cases) {
        auto buffer = canaryBuffer();
        EXPECT_EQ(phone->readRecord(c.seem, c.record, c.mode, c.count, c.nullBuffer ? nullptr : buffer.data()),
                  c.result)
            << "seem " << c.seem << " record " << c.record << " mode " << c.mode << " count " << c.count;
        EXPECT_TRUE(untouchedFrom(buffer, 0));
    }
}

TEST_P(PhoneTest, EveryFileTheProgramDeletesIsThereAndFreesItsSize)
{
    const auto phone = makePhone();
    // One phone serves the whole loop and loses a file each round, so the free figures are taken
    // anew before each deletion.
    for (const auto &path : programPaths()) {
        SCOPED_TRACE(path);
        const std::int64_t size = demoSize(path);
        EXPECT_GT(size, 0);
        const std::int32_t freeA = phone->freeSpace("/a/");
        const std::int32_t freeC = phone->freeSpace("/c/");

        EXPECT_EQ(phone->deleteFile(path.c_str()), EASYMOTO_OK);
        const std::int64_t freed = path.starts_with("/a/") ? size : 0; // the system area is on no drive
        EXPECT_EQ(phone->freeSpace("/a/"), freeA + freed);
        EXPECT_EQ(phone->freeSpace("/c/"), freeC);

        // A second deletion must fail and free nothing more, which catches a store that counts the
        // size twice.
        EXPECT_EQ(phone->deleteFile(path.c_str()), EASYMOTO_E_NOT_FOUND);
        EXPECT_EQ(phone->freeSpace("/a/"), freeA + freed);
    }
}

TEST_P(PhoneTest, FreeSpaceLooksLikeAPhone)
{
    const auto phone = makePhone();
    // A few megabytes on a, some hundreds of kilobytes on c.
    EXPECT_GT(phone->freeSpace("/a/"), 1024 * 1024);
    EXPECT_LT(phone->freeSpace("/a/"), 16 * 1024 * 1024);
    EXPECT_GT(phone->freeSpace("/c/"), 100 * 1024);
    EXPECT_LT(phone->freeSpace("/c/"), 1024 * 1024);
}

TEST_P(PhoneTest, FreeSpaceOfAnythingButADriveRootIsAnError)
{
    const auto phone = makePhone();
    struct Case {
        const char *root;
        std::int32_t result;
    };
    // Shape is judged apart from existence: one name between two slashes is well formed, so an
    // unknown drive is not found, while other shapes are refused. "/seem/" is a real folder in a
    // directory phone, yet must not pass for a drive.
    for (const auto &[root, result] : {
             Case{nullptr, EASYMOTO_E_INVALID},
             Case{"/b/", EASYMOTO_E_NOT_FOUND},
             Case{"/A/", EASYMOTO_E_NOT_FOUND},
             Case{"/ac/", EASYMOTO_E_NOT_FOUND},
             Case{"/system/", EASYMOTO_E_NOT_FOUND},
             Case{"/seem/", EASYMOTO_E_NOT_FOUND},
             Case{"", EASYMOTO_E_REFUSED},
             Case{"a", EASYMOTO_E_REFUSED},
             Case{"/a", EASYMOTO_E_REFUSED},
             Case{"a/", EASYMOTO_E_REFUSED},
             Case{"/", EASYMOTO_E_REFUSED},
             Case{"//", EASYMOTO_E_REFUSED},
             Case{"/a//", EASYMOTO_E_REFUSED},
             Case{"/a/x", EASYMOTO_E_REFUSED},
             Case{"/a/x/", EASYMOTO_E_REFUSED},
             Case{"/../", EASYMOTO_E_REFUSED},
             Case{"/a\\/", EASYMOTO_E_REFUSED},
             Case{"/a/\n", EASYMOTO_E_REFUSED},
         }) {
        EXPECT_EQ(phone->freeSpace(root), result) << (root ? root : "null");
    }
}

TEST_P(PhoneTest, FreeSpaceIsClampedToTheInt32Range)
{
    struct Case {
        std::int64_t capacity;
        std::int32_t free;
    };
    // Free space is capacity less the 1000 bytes in use, held between 0 and Int32Max. 999 would
    // give -1 and gives 0; Int32Max + 1000 gives exactly Int32Max, and one more byte is clamped.
    // The LL suffix keeps the sums in 64 bits, as they would overflow an int.
    for (const auto [capacity, free] :
         {Case{0, 0}, Case{999, 0}, Case{1000, 0}, Case{1001, 1}, Case{Int32Max + 1000LL, Int32Max},
          Case{Int32Max + 1001LL, Int32Max}, Case{1LL << 40, Int32Max}}) {
        PhoneContents contents = demoContents();
        // Replaces the whole of drive a, so that one.bin is all it holds and the used figure is
        // known.
        contents.drives["a"] = {capacity, {{"one.bin", 1000}}};
        EXPECT_EQ(makePhone(contents)->freeSpace("/a/"), free) << "capacity " << capacity;
    }
}

// Every path here is refused or not found, and none of them may remove a file.
TEST_P(PhoneTest, DeletePathsOfEveryShape)
{
    const auto phone = makePhone();
    const std::int32_t freeA = phone->freeSpace("/a/");
    const std::int32_t freeC = phone->freeSpace("/c/");
    // Three characters of "/a/" and 252 more make 255, the longest path accepted; it gets as far
    // as not found. One more character and it is refused for its length.
    const std::string longest = "/a/" + std::string(252, 'x');
    const std::string tooLong = "/a/" + std::string(253, 'x');
    struct Case {
        const char *path;
        std::int32_t result;
    };
    // Malformed paths and folders are refused; well-formed paths that name no file are not found.
    // Letter case counts, so "alarmclock" is not ALARMCLOCK. A bare name means the system area
    // alone, so "itunes.dat" does not reach the file on drive a.
    const Case cases[] = {
        {nullptr, EASYMOTO_E_INVALID},
        {"", EASYMOTO_E_REFUSED},
        {"/", EASYMOTO_E_REFUSED},
        {"/a", EASYMOTO_E_REFUSED},
        {"/a/", EASYMOTO_E_REFUSED},
        {"//a/itunes.dat", EASYMOTO_E_REFUSED},
        {"/a//itunes.dat", EASYMOTO_E_REFUSED},
        {"/a/itunes.dat/", EASYMOTO_E_REFUSED},
        {"/a/mobile/../itunes.dat", EASYMOTO_E_REFUSED},
        {"/a/./itunes.dat", EASYMOTO_E_REFUSED},
        {"/a/..", EASYMOTO_E_REFUSED},
        {"/../a/itunes.dat", EASYMOTO_E_REFUSED},
        {"..", EASYMOTO_E_REFUSED},
        {".", EASYMOTO_E_REFUSED},
        {"\\a\\itunes.dat", EASYMOTO_E_REFUSED},
        {"/a/mobile\\audio/MyToneDB.db", EASYMOTO_E_REFUSED},
        {"/a/itunes.dat\n", EASYMOTO_E_REFUSED},
        {"/a/\x01itunes.dat", EASYMOTO_E_REFUSED},
        {"/a/itunes.dat\x7f", EASYMOTO_E_REFUSED},
        {"ALARM\tCLOCK", EASYMOTO_E_REFUSED},
        {"a/itunes.dat", EASYMOTO_E_REFUSED},
        {"system/ALARMCLOCK", EASYMOTO_E_REFUSED},
        {tooLong.c_str(), EASYMOTO_E_REFUSED},
        {"/a/mobile", EASYMOTO_E_REFUSED}, // a folder
        {"/a/mobile/audio", EASYMOTO_E_REFUSED},
        {longest.c_str(), EASYMOTO_E_NOT_FOUND},
        {"/b/itunes.dat", EASYMOTO_E_NOT_FOUND},
        {"/A/itunes.dat", EASYMOTO_E_NOT_FOUND},
        {"/a/ITUNES.DAT", EASYMOTO_E_NOT_FOUND},
        {"/a/itunes.dat/x", EASYMOTO_E_NOT_FOUND},
        {"/a/no_such_file", EASYMOTO_E_NOT_FOUND},
        {"/c/itunes.dat", EASYMOTO_E_NOT_FOUND},
        {"alarmclock", EASYMOTO_E_NOT_FOUND},
        {"itunes.dat", EASYMOTO_E_NOT_FOUND},
        // The directory phone's own layout is not reachable by name.
        {"/system/ALARMCLOCK", EASYMOTO_E_NOT_FOUND},
        {"/seem/seem_0004_0001.bin", EASYMOTO_E_NOT_FOUND},
        {"seem_0004_0001.bin", EASYMOTO_E_NOT_FOUND},
        {"status", EASYMOTO_E_NOT_FOUND},
        {"capacity_a", EASYMOTO_E_NOT_FOUND},
    };
    for (const auto &[path, result] : cases)
        EXPECT_EQ(phone->deleteFile(path), result) << (path ? path : "null");

    // Unchanged figures show that no file on a drive went. The system area is on no drive and
    // would not show there, so ALARMCLOCK is deleted and a record read to prove that they
    // survived.
    EXPECT_EQ(phone->freeSpace("/a/"), freeA);
    EXPECT_EQ(phone->freeSpace("/c/"), freeC);
    EXPECT_EQ(phone->status(), 1);
    EXPECT_EQ(phone->deleteFile("ALARMCLOCK"), EASYMOTO_OK);
    std::array<std::uint8_t, 9> identity{};
    EXPECT_EQ(phone->readRecord(4, 1, 0, 9, identity.data()), 9);
}

TEST_P(PhoneTest, APhoneThatDoesNotAnswerTakesNoCommands)
{
    // status() hands back 0 or -1 as it stands, while the commands answer both with the same
    // error.
    for (const std::int32_t status : {0, -1}) {
        SCOPED_TRACE(status);
        PhoneContents contents = demoContents();
        contents.status = status;
        const auto phone = makePhone(contents);
        auto buffer = canaryBuffer();

        EXPECT_EQ(phone->status(), status);
        EXPECT_EQ(phone->readRecord(279, 1, 1, 17, buffer.data()), EASYMOTO_E_NO_PHONE);
        EXPECT_TRUE(untouchedFrom(buffer, 0));
        EXPECT_EQ(phone->deleteFile("/a/itunes.dat"), EASYMOTO_E_NO_PHONE);
        EXPECT_EQ(phone->deleteFile("ALARMCLOCK"), EASYMOTO_E_NO_PHONE);
        EXPECT_EQ(phone->freeSpace("/a/"), EASYMOTO_E_NO_PHONE);
        EXPECT_EQ(phone->restart(), EASYMOTO_E_NO_PHONE);
        EXPECT_EQ(phone->status(), status) << "a refused restart changes nothing";
        // Argument faults are still told apart from a missing phone.
        EXPECT_EQ(phone->deleteFile(nullptr), EASYMOTO_E_INVALID);
        EXPECT_EQ(phone->deleteFile("/a/../x"), EASYMOTO_E_REFUSED);
    }
}

TEST_P(PhoneTest, APhoneIsAwayWhileItRestarts)
{
    // An hour is far longer than the case runs, so the restart cannot end between two of the
    // checks.
    const auto phone = makePhone(demoContents(), std::chrono::hours(1));
    ASSERT_EQ(phone->status(), 1);
    ASSERT_EQ(phone->restart(), EASYMOTO_OK);

    auto buffer = canaryBuffer();
    EXPECT_EQ(phone->status(), 0);
    EXPECT_EQ(phone->readRecord(279, 1, 1, 17, buffer.data()), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone->deleteFile("/a/itunes.dat"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone->freeSpace("/a/"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone->restart(), EASYMOTO_E_NO_PHONE);
    // The first appearance was never taken before the restart, so this also demands that one still
    // pending is not handed out while the phone is away.
    EXPECT_FALSE(phone->takeAppearance());
}

TEST_P(PhoneTest, EachAppearanceIsAnnouncedOnce)
{
    // With no restart time the return can be checked at once, without sleeping.
    const auto phone = makePhone(demoContents(), 0ms);
    EXPECT_TRUE(phone->takeAppearance()) << "a phone there from the start";
    EXPECT_FALSE(phone->takeAppearance());

    ASSERT_EQ(phone->restart(), EASYMOTO_OK);
    // This call sees the phone back before takeAppearance does, and must not use up the
    // announcement.
    EXPECT_EQ(phone->status(), 1) << "a restart of no length is over at once";
    EXPECT_TRUE(phone->takeAppearance()) << "back from the restart";
    EXPECT_FALSE(phone->takeAppearance());
    EXPECT_EQ(phone->deleteFile("/a/itunes.dat"), EASYMOTO_OK) << "and it takes commands again";
}

TEST_P(PhoneTest, AnAbsentPhoneIsNeverAnnounced)
{
    PhoneContents contents = demoContents();
    // Set before the phone is made, so that its very first look finds it absent.
    contents.status = 0;
    EXPECT_FALSE(makePhone(contents)->takeAppearance());
}

// Without this the cases would not run at all. The names come out like
// BothPhones/PhoneTest.AnAbsentPhoneIsNeverAnnounced/Demo, and a new Kind must be added to the
// values here to be tested.
INSTANTIATE_TEST_SUITE_P(BothPhones, PhoneTest, ::testing::Values(Kind::Demo, Kind::Directory),
                         [](const auto &info) { return name(info.param); });

} // namespace
} // namespace easymoto::test
