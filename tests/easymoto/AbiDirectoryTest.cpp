// SPDX-License-Identifier: GPL-3.0-or-later
// The built libEasyMoto.so with a directory phone, through the six functions
// alone, while the test plays the user at the shell.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "EasyMoto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace easymoto::test {
namespace {

// Runs the exported functions against a real directory that the tests rename, edit and link into
// while the library is using it. main creates that directory and its sentinel before the library
// can read EASYMOTO_PHONE, and removes both after the run. The tests share it: the rename and the
// status file are undone, but deleted files stay deleted, so a file that a later test needs must
// not be removed earlier.
CallbackLog events;

void onPhoneEvent()
{
    events.record();
}

// root/beside.txt is a sentinel beside the phone in root/phone.
std::optional<TempDir> root;
// Usable only between root.emplace() and root.reset() in main, since it dereferences the optional.
fs::path box()
{
    return root->path();
}
fs::path dir()
{
    return box() / "phone";
}
fs::path beside()
{
    return box() / "beside.txt";
}

void startLibrary()
{
    ASSERT_EQ(P2K_Init(&onPhoneEvent), EASYMOTO_OK);
    ASSERT_TRUE(events.waitForCalls(1));
}

TEST(AbiDirectory, PluggedInAndOutWithShellCommands)
{
    startLibrary();
    const int announced = events.calls();
    // A rename within the box takes the whole phone away in one step. The calls below must see
    // that at once, without waiting for the library's thread.
    fs::rename(dir(), box() / "away");
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(File_Delete("/a/itunes.dat"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(File_GetFreeSpace("/a/"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(P2K_Restart(), EASYMOTO_E_NO_PHONE);

    fs::rename(box() / "away", dir());
    // The return is announced from the library's thread, so the test waits for one call beyond the
    // earlier count.
    ASSERT_TRUE(events.waitForCalls(announced + 1));
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_TRUE(events.noneFrom(std::this_thread::get_id()));
}

TEST(AbiDirectory, DeletesInsideThePhoneOnly)
{
    const std::int32_t before = File_GetFreeSpace("/a/");
    EXPECT_EQ(File_Delete("/a/itunes.dat"), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir() / "a" / "itunes.dat"));
    EXPECT_EQ(File_GetFreeSpace("/a/"), before + demoSize("/a/itunes.dat"));
    EXPECT_EQ(File_Delete("/a/itunes.dat"), EASYMOTO_E_NOT_FOUND);

    // The link lies inside the phone but points at the sentinel outside. Deleting it must be
    // refused, with both the link and its target left as they were.
    fs::create_symlink(beside(), dir() / "a" / "chatlog.link");
    EXPECT_EQ(File_Delete("/a/chatlog.link"), EASYMOTO_E_REFUSED);
    // From phone/a the first ".." leads to the phone and the second to the box, so this path names
    // the sentinel itself.
    EXPECT_EQ(File_Delete("/a/../../beside.txt"), EASYMOTO_E_REFUSED);
    EXPECT_EQ(readText(beside()), "beside");
    EXPECT_TRUE(fs::is_symlink(dir() / "a" / "chatlog.link"));
}

TEST(AbiDirectory, AttachedButNotAnswering)
{
    // The status file sets what the library answers; with the file removed further down, the
    // answer is 1 again.
    writeText(dir() / "status", "-1\n");
    std::array<std::uint8_t, 17> buffer{};
    EXPECT_EQ(P2K_GetStatus(), -1);
    EXPECT_EQ(File_Delete("/a/chatlog"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, buffer.data()), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(P2K_Restart(), EASYMOTO_E_NO_PHONE);
    // The refusal must come before anything is touched. RestartCycle also relies on this file
    // still being there.
    EXPECT_TRUE(fs::exists(dir() / "a" / "chatlog"));

    fs::remove(dir() / "status");
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, buffer.data()), 17);
}

TEST(AbiDirectory, RestartCycle)
{
    startLibrary();
    const int announced = events.calls();
    ASSERT_EQ(P2K_Restart(), EASYMOTO_OK);
    // The 2500 ms set in main keep the phone off long enough for this check and the next.
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(File_Delete("/a/chatlog"), EASYMOTO_E_NO_PHONE);
    ASSERT_TRUE(events.waitForCalls(announced + 1));
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_EQ(File_Delete("/a/chatlog"), EASYMOTO_OK);
}

} // namespace
} // namespace easymoto::test

int main(int argc, char **argv)
{
    using namespace easymoto::test;
    root.emplace();
    writeText(beside(), "beside");
    easymoto::writeDirectoryPhone(dir(), easymoto::demoContents());
    // Read by the library at its first call.
    ::setenv("EASYMOTO_PHONE", dir().c_str(), 1);
    ::setenv("EASYMOTO_RESTART_MS", "2500", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the directory can be removed before main returns.
    const int result = RUN_ALL_TESTS();
    root.reset();
    return result;
}
