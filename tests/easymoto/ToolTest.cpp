// SPDX-License-Identifier: GPL-3.0-or-later
// easymoto-phone, run as a user would run it.
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"
#include "Phone.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>

#include <sys/wait.h>

namespace easymoto::test {
namespace {

// What one run of the tool left behind. An exitCode of -1 stands for a run that did not end with
// an exit of its own, so it can't pass for the 0, 1 or 2 the tests expect.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ToolTest : public ::testing::Test {
protected:
    // The arguments go into a shell command as they are, so the shell splits them at spaces and a
    // path must come through quoted(). Both streams land in files named out and err in temp_,
    // written over by the next run. Their text is read before returning, so earlier results stay
    // valid, but no test should give its phone either name.
    ToolRun run(const std::string &arguments)
    {
        const auto out = temp_.path() / "out";
        const auto err = temp_.path() / "err";
        const std::string command = std::string("'") + EASYMOTO_PHONE_TOOL + "' " + arguments + " >'" + out.string() +
            "' 2>'" + err.string() + "'";
        // This is a wait status, not an exit code: on Linux an exit with 2 arrives as 512, which
        // WEXITSTATUS turns back into 2.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
    }

    // Holds for paths without a single quote of their own, which would end the quoting early.
    std::string quoted(const fs::path &path) const { return "'" + path.string() + "'"; }

    // GoogleTest builds a new fixture for each test, so no test meets the phone of another.
    TempDir temp_;
};

TEST_F(ToolTest, UsageGoesToStandardErrorWithExitCodeTwo)
{
    // In turn: no command, a word without its dashes, two commands lacking their directory, an
    // unknown command, and one path too many.
    for (const char *arguments : {"", "help", "init", "list", "format /tmp/x", "init a b"}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments;
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << arguments;
        EXPECT_EQ(result.out, "") << arguments;
    }
}

TEST_F(ToolTest, HelpAndVersionAnswerOnStandardOutputWithSuccess)
{
    const ToolRun help = run("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const ToolRun version = run("--version");
    EXPECT_EQ(version.exitCode, 0);
    // The literals join at compile time, so EASYMOTO_VERSION must be a string literal. The whole
    // output is compared, and one extra line fails.
    EXPECT_EQ(version.out, "easymoto-phone " EASYMOTO_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Anything beside them is a mistake, answered with the usage.
    EXPECT_EQ(run("--version list").exitCode, 2);
}

TEST_F(ToolTest, InitWritesTheDemoPhone)
{
    const auto dir = temp_.path() / "phone";
    const ToolRun result = run("init " + quoted(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    Phone written(std::make_unique<DirectoryStore>(dir));
    // The yardstick: the same contents held in memory, never written to disk.
    Phone demo(std::make_unique<MemoryStore>(demoContents()));
    EXPECT_EQ(written.status(), 1);
    for (const char *root : {"/a/", "/c/"})
        EXPECT_EQ(written.freeSpace(root), demo.freeSpace(root)) << root;
    for (const auto &[seem, record] : {std::pair{279, 1}, std::pair{722, 1}, std::pair{4, 1}}) {
        std::array<std::uint8_t, 32> fromDisk{};
        std::array<std::uint8_t, 32> fromMemory{};
        // Return values are compared as well as bytes, so a read that fails on one side only is
        // noticed.
        EXPECT_EQ(written.readRecord(seem, record, 0, 32, fromDisk.data()),
                  demo.readRecord(seem, record, 0, 32, fromMemory.data()));
        EXPECT_EQ(fromDisk, fromMemory) << "seem " << seem;
    }
    // Deleting changes the written phone, so it comes after the free space has been compared.
    for (const auto &path : programPaths())
        EXPECT_EQ(written.deleteFile(path.c_str()), EASYMOTO_OK) << path;
}

TEST_F(ToolTest, InitLeavesADirectoryInUseAlone)
{
    const auto dir = temp_.path() / "mine";
    fs::create_directory(dir);
    writeText(dir / "notes.txt", "keep me");

    const ToolRun result = run("init " + quoted(dir));
    // 1 is a well-formed command that failed; 2 is kept for wrong usage.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(dir.string()), std::string::npos) << result.err;
    // The whole folder is compared, so a file added beside the notes fails too.
    EXPECT_EQ(snapshot(dir), (std::map<std::string, std::string>{{"notes.txt", "file: keep me"}}));
}

TEST_F(ToolTest, ListShowsDrivesFilesSystemAreaAndStatus)
{
    const auto dir = temp_.path() / "phone";
    ASSERT_EQ(run("init " + quoted(dir)).exitCode, 0);
    // A fresh demo phone has status 1, so -1 in the listing can only come from this file.
    writeText(dir / "status", "-1\n");

    const ToolRun result = run("list " + quoted(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string free = std::to_string(Phone(std::make_unique<MemoryStore>(demoContents())).freeSpace("/a/"));
    for (const std::string &expected :
         std::vector<std::string>{"status -1", "drive /a/: capacity 4194304, free " + free,
                                  "/a/mobile/system/shutter1.amr", "/c/", "ALARMCLOCK", "seem_0279_0001.bin"})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
}

// Symlinks are no folders: the listing shows none of them as a folder that
// cannot be read.
TEST_F(ToolTest, ListTakesNoSymlinkForAFolder)
{
    const auto dir = temp_.path() / "phone";
    ASSERT_EQ(run("init " + quoted(dir)).exitCode, 0);
    fs::create_directory_symlink(dir / "c" / "mobile", dir / "a" / "to_c");
    // This link leads to the folder that holds the phone itself, so following it would come round
    // to the phone again.
    fs::create_directory_symlink(temp_.path(), dir / "a" / "mobile" / "out");
    fs::create_symlink("nowhere", dir / "c" / "dangling");
    const auto listed = run("list " + quoted(dir));
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.find("(cannot be read)"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("to_c"), std::string::npos) << listed.out;
}

// Each says what is wrong with the path it names.
TEST_F(ToolTest, ListOfSomethingThatIsNoPhoneFails)
{
    fs::create_directory(temp_.path() / "empty");
    writeText(temp_.path() / "file", "x");
    const std::pair<const char *, const char *> cases[] = {
        {"missing", "does not exist"},
        {"file", "is not a directory"},
        {"empty", "holds no phone (no seem folder)"},
    };
    for (const auto &[name, why] : cases) {
        const auto dir = temp_.path() / name;
        const ToolRun result = run("list " + quoted(dir));
        EXPECT_EQ(result.exitCode, 1) << dir;
        // Compared whole, so a usage text or second message after the reason would fail.
        EXPECT_EQ(result.err, "easymoto-phone: " + dir.string() + " " + why + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// A name can hold any byte but the slash: one file is still one line, and
// the bytes that would break or fake one are shown escaped.
TEST_F(ToolTest, ListShowsEachNameOnOneLine)
{
    const auto dir = temp_.path() / "phone";
    ASSERT_EQ(run("init " + quoted(dir)).exitCode, 0);
    // Each name as stored, then as listed. Control bytes without a letter of their own become
    // three octal digits: 0x7f is 127, shown as \177. A backslash is doubled, so a real one can't
    // be taken for an escape, and UTF-8 letters stay readable.
    const std::pair<std::string, std::string> names[] = {
        {"evil\n        999999  fake.gif", "evil\\n        999999  fake.gif"},
        {"tab\there\rand\x7f\x01", "tab\\there\\rand\\177\\001"},
        {"back\\slash", "back\\\\slash"},
        {"Рингтон.mp3", "Рингтон.mp3"},
    };
    for (const auto &[name, shown] : names)
        writeText(dir / "a" / name, "12345");

    const ToolRun result = run("list " + quoted(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Unescaped, the first name would start a line that looks like a file of 999999 bytes.
    EXPECT_EQ(result.out.find("\n        999999"), std::string::npos) << result.out;
    for (const auto &[name, shown] : names)
        EXPECT_NE(result.out.find("         5  /a/" + shown + "\n"), std::string::npos) << shown << "\n" << result.out;
}

} // namespace
} // namespace easymoto::test
