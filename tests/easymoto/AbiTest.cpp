// SPDX-License-Identifier: GPL-3.0-or-later
// The built libEasyMoto.so through the six functions alone, called the way
// the program calls them: built once for the demo phone and once, with
// EASYMOTO_ABI_DIRECTORY, for a directory phone that the test changes as the
// user would at the shell.
#include "DirectoryPhoneWriter.h"
#include "EasyMoto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

// Holds one set of checks for both kinds of phone. The tests outside the #ifdef run in either
// build; those inside change the phone's directory and so exist only with EASYMOTO_ABI_DIRECTORY.
// main chooses the phone through the environment before the library's first call. The restart and
// unplug tests pass the exported functions and this log to shared helpers. In the directory build
// deleted files stay gone, so the tests that delete after the cleaning test each name a file of
// their own.
CallbackLog events;

void onPhoneEvent()
{
    events.record();
}

// The order here must match the members of PhoneCalls. P2K_Restart and P2K_GetStatus have the same
// signature, as do File_Delete and File_GetFreeSpace, so the compiler would not notice a swap.
// P2K_Init is not in the table; startLibrary() calls it.
PhoneCalls exported()
{
    return {&P2K_Restart, &P2K_GetStatus, &File_Delete, &File_GetFreeSpace, &Seem_Read};
}

// Through the thread's first announcement, so later counts are exact.
void startLibrary()
{
    // Must come before a test takes a count from the log, or the first announcement could be
    // mistaken for a later one.
    ASSERT_EQ(P2K_Init(&onPhoneEvent), EASYMOTO_OK);
    ASSERT_TRUE(events.waitForCalls(1));
}

#ifdef EASYMOTO_ABI_DIRECTORY
// root/beside.txt is a sentinel beside the directory phone in root/phone.
std::optional<TempDir> root;
// This and the two paths below exist only while main holds root, from emplace() to reset().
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
#endif

TEST(Abi, InitRejectsANullCallback)
{
    EXPECT_EQ(P2K_Init(nullptr), EASYMOTO_E_INVALID);
}

TEST(Abi, AnnouncesThePhoneFromItsOwnThread)
{
    startLibrary();
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_TRUE(events.noneFrom(std::this_thread::get_id()));
}

TEST(Abi, RecordsReadAsTheProgramReadsThem)
{
    std::array<std::uint8_t, 40> flex{};
    // A non-zero filler tells untouched bytes from zeros the library wrote. Byte 17, the first
    // past the count, must keep it.
    flex.fill(0xCC);
    ASSERT_EQ(Seem_Read(279, 1, 1, 17, flex.data()), 17);
    EXPECT_NE(flex[0], 0);
    EXPECT_EQ(flex[17], 0xCC);

    std::array<std::uint8_t, 40> version{};
    version.fill(0xCC);
    ASSERT_EQ(Seem_Read(722, 1, 0, 25, version.data()), 25);
    // Index 24 is the last of the 25 bytes asked for, so a library that stopped one short or ended
    // the text with a zero would fail here.
    EXPECT_NE(version[24], 0) << "the last character is written too";
    EXPECT_EQ(version[25], 0xCC);

    std::array<std::uint8_t, 40> identity{};
    identity.fill(0xCC);
    ASSERT_EQ(Seem_Read(4, 1, 0, 9, identity.data()), 9);
    // The digits are packed: one in byte 1 and two in each of bytes 2 to 8, 15 in all, after the
    // length in byte 0.
    const std::string imei = decodeImei(identity.data());
    ASSERT_EQ(imei.size(), 15U);
    EXPECT_TRUE(luhnValid(imei)) << imei;
    EXPECT_EQ(identity[9], 0xCC);
}

TEST(Abi, CleaningFreesExactlyWhatItDeletes)
{
    for (const auto &path : programPaths()) {
        SCOPED_TRACE(path);
        // Taken anew for each path, because every deletion on /a/ raises the free space for the
        // next round.
        const std::int32_t before = File_GetFreeSpace("/a/");
        EXPECT_EQ(File_Delete(path.c_str()), EASYMOTO_OK);
        // The free space of /a/ must grow by exactly the file's size, and by 0 for a path on
        // another drive.
        EXPECT_EQ(File_GetFreeSpace("/a/"), before + (path.starts_with("/a/") ? demoSize(path) : 0));
        // The second delete shows that the first really removed the file; PhoneDeleteFile counts
        // this answer as success too.
        EXPECT_EQ(File_Delete(path.c_str()), EASYMOTO_E_NOT_FOUND);
    }
}

TEST(Abi, HostileArgumentsGetErrors)
{
    std::array<std::uint8_t, 8> buffer{};
    buffer.fill(0xCC);
    EXPECT_EQ(File_Delete(nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(File_Delete(""), EASYMOTO_E_REFUSED);
    // The ".." is refused even though the path would end inside the phone, at /a/itunes.dat.
    EXPECT_EQ(File_Delete("/a/../a/itunes.dat"), EASYMOTO_E_REFUSED);
    EXPECT_EQ(File_Delete(("/a/" + std::string(300, 'x')).c_str()), EASYMOTO_E_REFUSED);
    EXPECT_EQ(File_GetFreeSpace(nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(File_GetFreeSpace("/b/"), EASYMOTO_E_NOT_FOUND);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(Seem_Read(279, 1, 1, -1, buffer.data()), EASYMOTO_E_INVALID);
    // The flex record gave 17 bytes above. Asked for 8, the library must answer with the 8 it
    // wrote, not with the record's size.
    EXPECT_EQ(Seem_Read(279, 1, 1, 8, buffer.data()), 8) << "a short buffer, told truthfully";
    EXPECT_EQ(Seem_Read(1, 1, 0, 8, buffer.data()), EASYMOTO_E_NOT_FOUND);
}

TEST(Abi, RestartCycle)
{
    startLibrary();
    // The library must be started first, so that its first announcement is already in the log when
    // the helper begins.
    expectRestartCycle(exported(), events, "/a/mobile/audio/Morning_Bells.mp3");
}

#ifdef EASYMOTO_ABI_DIRECTORY
// The other floors unplug a Phone or a PhoneService; this is the built
// library, found through the environment and announcing from its one thread.
TEST(Abi, PluggedInAndOutWithShellCommands)
{
    startLibrary();
    // The helper gets the phone's directory as well, since this cycle is played on the file system
    // and not through an exported call.
    expectUnplugCycle(exported(), events, dir(), "/c/mobile/video/Clip_0001.3gp");
}

TEST(Abi, DeletesInsideThePhoneOnly)
{
    const char *file = "/a/mobile/audio/Harbour_Lights.mid";
    // Read before the delete, so that the growth can be compared with the demo size of this one
    // file.
    const std::int32_t before = File_GetFreeSpace("/a/");
    EXPECT_EQ(File_Delete(file), EASYMOTO_OK);
    EXPECT_FALSE(fs::exists(dir() / "a" / "mobile" / "audio" / "Harbour_Lights.mid"));
    EXPECT_EQ(File_GetFreeSpace("/a/"), before + demoSize(file));
    EXPECT_EQ(File_Delete(file), EASYMOTO_E_NOT_FOUND);

    // A link inside the phone to the sentinel beside it: following it would leave the phone, so
    // the delete must be refused and the link must remain.
    fs::create_symlink(beside(), dir() / "a" / "chatlog.link");
    EXPECT_EQ(File_Delete("/a/chatlog.link"), EASYMOTO_E_REFUSED);
    // Two steps up from phone/a is the box, so this names the sentinel without using a link.
    EXPECT_EQ(File_Delete("/a/../../beside.txt"), EASYMOTO_E_REFUSED);
    EXPECT_EQ(readText(beside()), "beside");
    EXPECT_TRUE(fs::is_symlink(dir() / "a" / "chatlog.link"));
}

TEST(Abi, AttachedButNotAnswering)
{
    writeText(dir() / "status", "-1\n");
    std::array<std::uint8_t, 17> buffer{};
    EXPECT_EQ(P2K_GetStatus(), -1);
    EXPECT_EQ(File_Delete("/a/mobile/picture/Wallpaper_Sunrise.jpg"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, buffer.data()), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(P2K_Restart(), EASYMOTO_E_NO_PHONE);
    EXPECT_TRUE(fs::exists(dir() / "a" / "mobile" / "picture" / "Wallpaper_Sunrise.jpg"));

    fs::remove(dir() / "status");
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_EQ(Seem_Read(279, 1, 1, 17, buffer.data()), 17);
}
// Runs child in a process of its own, which reads the environment afresh.
void expectPassesInAFreshProcess(int (*child)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(child()), ::testing::ExitedWithCode(0), "");
}

// In the forked child: its figures are the phone's at once, and a replug is
// announced to it.
int forkedChild()
{
    const int announced = events.calls();
    writeText(dir() / "c" / "written_after_the_fork", std::string(5000, 'f'));
    CHILD_CHECK(File_GetFreeSpace("/c/") == freshFree(dir(), "c"));
    fs::rename(dir(), box() / "away");
    CHILD_CHECK(P2K_GetStatus() == 0);
    fs::rename(box() / "away", dir());
    CHILD_CHECK(events.waitForCalls(announced + 1));
    CHILD_CHECK(P2K_GetStatus() == 1);
    return 0;
}

// A process forked after the library's first call, as Python's
// multiprocessing forks, answers and announces as any process does.
int forkAfterTheFirstCall()
{
    CHILD_CHECK(P2K_Init(&onPhoneEvent) == EASYMOTO_OK && events.waitForCalls(1));
    CHILD_CHECK(File_GetFreeSpace("/c/") == freshFree(dir(), "c"));
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(forkedChild());
    int status = 0;
    CHILD_CHECK(child > 0 && ::waitpid(child, &status, 0) == child);
    CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return 0;
}

TEST(AbiProcess, AChildForkedAfterTheFirstCallAnswersAndAnnounces)
{
#if defined(EASYMOTO_THREAD_SANITIZED) || defined(EASYMOTO_EMULATED)
    GTEST_SKIP() << "the thread sanitizer, and qemu's user mode, start no thread in a child forked from a process with "
                    "threads";
#endif
    expectPassesInAFreshProcess(forkAfterTheFirstCall);
}

// The program takes every descriptor it may have, the phone never moving:
// every call answers an I/O fault, and nothing is announced.
int descriptorsRunOut()
{
    CHILD_CHECK(P2K_Init(&onPhoneEvent) == EASYMOTO_OK && events.waitForCalls(1));
    rlimit limit = {};
    CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    for (int time = 0; time < 3; ++time) {
        const DescriptorsTaken all(0);
        CHILD_CHECK(P2K_GetStatus() == EASYMOTO_E_IO);
        CHILD_CHECK(File_GetFreeSpace("/a/") == EASYMOTO_E_IO);
    }
    CHILD_CHECK(P2K_GetStatus() == 1);
    CHILD_CHECK(File_GetFreeSpace("/a/") == freshFree(dir(), "a"));
    CHILD_CHECK(events.calls() == 1);
    return 0;
}

TEST(AbiProcess, DescriptorsRunningOutAreNoUnplugging)
{
    expectPassesInAFreshProcess(descriptorsRunOut);
}
#endif

} // namespace
} // namespace easymoto::test

int main(int argc, char **argv)
{
    using namespace easymoto::test;
    // Read by the library at its first call.
#ifdef EASYMOTO_ABI_DIRECTORY
    root.emplace();
    writeText(beside(), "beside");
    // Written before EASYMOTO_PHONE is set and the tests run, so the library finds a complete
    // phone at its first call.
    easymoto::writeDirectoryPhone(dir(), easymoto::demoContents());
    ::setenv("EASYMOTO_PHONE", dir().c_str(), 1);
#else
    ::unsetenv("EASYMOTO_PHONE");
#endif
    ::setenv("EASYMOTO_RESTART_MS", std::to_string(TestRestartTime.count() * 1000).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef EASYMOTO_ABI_DIRECTORY
    // Removes the temporary directory only after the last test, since the paths of all directory
    // tests lead through it.
    root.reset();
#endif
    return result;
}
