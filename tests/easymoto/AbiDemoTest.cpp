// SPDX-License-Identifier: GPL-3.0-or-later
// The built libEasyMoto.so with the demo phone, through the six functions
// alone, called the way the program calls them.
#include "EasyMoto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace easymoto::test {
namespace {

// Checks the exported functions against the phone the library serves when EASYMOTO_PHONE is unset.
// main fixes the environment before a test can make the library's first call. Tests in one process
// share the library's state and this log, which the callback fills and startLibrary() waits on.
CallbackLog events;

void onPhoneEvent()
{
    events.record();
}

// Through the thread's first announcement, so later counts are exact.
void startLibrary()
{
    ASSERT_EQ(P2K_Init(&onPhoneEvent), EASYMOTO_OK);
    ASSERT_TRUE(events.waitForCalls(1));
}

TEST(AbiDemo, InitRejectsANullCallback)
{
    EXPECT_EQ(P2K_Init(nullptr), EASYMOTO_E_INVALID);
}

TEST(AbiDemo, AnnouncesThePhoneFromItsOwnThread)
{
    startLibrary();
    EXPECT_EQ(P2K_GetStatus(), 1);
    // The callback must not have run on the test's own thread, inside P2K_Init for instance.
    EXPECT_TRUE(events.noneFrom(std::this_thread::get_id()));
}

TEST(AbiDemo, RecordsReadAsTheProgramReadsThem)
{
    std::array<std::uint8_t, 40> flex{};
    // The filler shows how far the library wrote: with a count of 17, bytes 0 to 16 may change and
    // byte 17 must still be 0xCC.
    flex.fill(0xCC);
    ASSERT_EQ(Seem_Read(279, 1, 1, 17, flex.data()), 17);
    EXPECT_NE(flex[0], 0);
    EXPECT_EQ(flex[17], 0xCC);

    std::array<std::uint8_t, 40> version{};
    version.fill(0xCC);
    ASSERT_EQ(Seem_Read(722, 1, 0, 25, version.data()), 25);
    EXPECT_NE(version[24], 0) << "the last character is written too";
    EXPECT_EQ(version[25], 0xCC);

    std::array<std::uint8_t, 40> identity{};
    identity.fill(0xCC);
    ASSERT_EQ(Seem_Read(4, 1, 0, 9, identity.data()), 9);
    // Nine bytes give 15 digits: byte 0 is the length, byte 1 holds the first digit, and bytes 2
    // to 8 hold two each, 1 + 14.
    const std::string imei = decodeImei(identity.data());
    ASSERT_EQ(imei.size(), 15U);
    EXPECT_TRUE(luhnValid(imei)) << imei;
    EXPECT_EQ(identity[9], 0xCC);
}

TEST(AbiDemo, CleaningFreesExactlyWhatItDeletes)
{
    for (const auto &path : programPaths()) {
        SCOPED_TRACE(path);
        const std::int32_t before = File_GetFreeSpace("/a/");
        EXPECT_EQ(File_Delete(path.c_str()), EASYMOTO_OK);
        // A path outside /a/ adds 0, because its bytes do not count towards that drive.
        EXPECT_EQ(File_GetFreeSpace("/a/"), before + (path.starts_with("/a/") ? demoSize(path) : 0));
        EXPECT_EQ(File_Delete(path.c_str()), EASYMOTO_E_NOT_FOUND);
    }
}

TEST(AbiDemo, HostileArgumentsGetErrors)
{
    std::array<std::uint8_t, 8> buffer{};
    buffer.fill(0xCC);
    EXPECT_EQ(File_Delete(nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(File_Delete(""), EASYMOTO_E_REFUSED);
    // This path would resolve to /a/itunes.dat, inside the phone, and is refused all the same.
    EXPECT_EQ(File_Delete("/a/../a/itunes.dat"), EASYMOTO_E_REFUSED);
    EXPECT_EQ(File_Delete(("/a/" + std::string(300, 'x')).c_str()), EASYMOTO_E_REFUSED);
    EXPECT_EQ(File_GetFreeSpace(nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(File_GetFreeSpace("/b/"), EASYMOTO_E_NOT_FOUND);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(Seem_Read(279, 1, 1, -1, buffer.data()), EASYMOTO_E_INVALID);
    EXPECT_EQ(Seem_Read(279, 1, 1, 8, buffer.data()), 8) << "a short buffer, told truthfully";
    EXPECT_EQ(Seem_Read(1, 1, 0, 8, buffer.data()), EASYMOTO_E_NOT_FOUND);
}

TEST(AbiDemo, RestartCycle)
{
    startLibrary();
    // Earlier announcements stay in the log, so the wait below asks for one more than this count.
    const int announced = events.calls();
    ASSERT_EQ(P2K_Restart(), EASYMOTO_OK);
    // The restart time of 2500 ms set in main leaves room for this call and the next two to find
    // the phone still off. A very short time would let it come back between them.
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(File_Delete("/a/mobile/audio/Morning_Bells.mp3"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(P2K_Restart(), EASYMOTO_E_NO_PHONE);

    ASSERT_TRUE(events.waitForCalls(announced + 1));
    EXPECT_EQ(P2K_GetStatus(), 1);
    // The same path now succeeds, so the delete tried during the restart left the file in place.
    EXPECT_EQ(File_Delete("/a/mobile/audio/Morning_Bells.mp3"), EASYMOTO_OK);
    EXPECT_TRUE(events.noneFrom(std::this_thread::get_id()));
}

} // namespace
} // namespace easymoto::test

// Unsetting the variable selects the demo phone even when the calling shell has a directory phone
// configured.
int main(int argc, char **argv)
{
    // Read by the library at its first call.
    ::unsetenv("EASYMOTO_PHONE");
    ::setenv("EASYMOTO_RESTART_MS", "2500", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
