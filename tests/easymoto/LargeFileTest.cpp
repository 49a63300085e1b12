// SPDX-License-Identifier: GPL-3.0-or-later
// Files larger than 2 and 4 GiB on a directory phone, made sparse so they take
// no disk: a 32-bit build must count them as a 64-bit one does, never fail on
// them nor wrap their size.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Phone.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace easymoto::test {
namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// The demo phone in a directory, its drive a measured before any large file.
class LargeFileTest : public ::testing::Test {
protected:
    LargeFileTest()
    {
        writeDirectoryPhone(dir(), demoContents());
        used_ = std::stoll(readText(dir() / "capacity_a")) - phone_.freeSpace("/a/");
    }

    fs::path dir() const { return temp_.path() / "phone"; }

    // A sparse file of SIZE bytes on drive a, taken in by the phone.
    void plant(const char *name, std::int64_t size)
    {
        const fs::path path = dir() / "a" / name;
        writeText(path, "");
        ASSERT_EQ(::truncate(path.c_str(), size), 0) << std::strerror(errno);
    }

    void setCapacity(std::int64_t capacity) { writeText(dir() / "capacity_a", std::to_string(capacity)); }

    TempDir temp_; // first: the phone lives in it
    Phone phone_{std::make_unique<DirectoryStore>(dir())};
    std::int64_t used_ = 0;
};

TEST_F(LargeFileTest, FreeSpaceCountsTheWholeSize)
{
    struct Case {
        const char *name;
        std::int64_t size;
        std::int64_t capacityAbove; // the capacity minus every file
        std::int32_t free;
    };
    const Case cases[] = {
        {"3 GiB, a little left", 3 * GiB, 12345, 12345},
        {"3 GiB, the drive just full", 3 * GiB, 0, 0},
        {"3 GiB, over the capacity", 3 * GiB, -1, 0},
        {"3 GiB, more left than a figure holds", 3 * GiB, std::int64_t{Int32Max} + 1, Int32Max},
        // Its size modulo 2^32 is 5: a wrapped size shows at once.
        {"4 GiB and 5 bytes", 4 * GiB + 5, 777, 777},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plant("big.bin", c.size);
        setCapacity(used_ + c.size + c.capacityAbove);
        EXPECT_EQ(phone_.freeSpace("/a/"), c.free);
        EXPECT_EQ(phone_.freeSpace("/a/"), freshFree(dir(), "a")) << "as counted from the directory";
    }
}

TEST_F(LargeFileTest, DeletingALargeFileFreesItsWholeSize)
{
    plant("big.bin", 3 * GiB);
    setCapacity(used_ + 3 * GiB + 1000);
    ASSERT_EQ(phone_.freeSpace("/a/"), 1000);
    EXPECT_EQ(phone_.deleteFile("/a/big.bin"), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir() / "a" / "big.bin"));
    EXPECT_EQ(phone_.freeSpace("/a/"), Int32Max) << "3 GiB and 1000 bytes free, clamped";

    setCapacity(used_ + 1000);
    EXPECT_EQ(phone_.freeSpace("/a/"), 1000);
}

} // namespace
} // namespace easymoto::test
