// SPDX-License-Identifier: GPL-3.0-or-later
// The library's own thread: it announces a phone that appears, from its own
// thread and never while holding the lock, and lets the process end.
#include "PhoneService.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"
#include "TestSupport.h"
#include "UniqueFd.h"
#include "WatchedPhone.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace easymoto::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Phone> demoPhone(std::chrono::milliseconds restartTime)
{
    return std::make_unique<Phone>(std::make_unique<MemoryStore>(demoContents()), restartTime);
}

// A path that names no phone is said once, naming the path and what is
// wrong with it; the phone is then simply away, and may come.
TEST(PhoneFromEnvironment, SaysWhyThePathIsNoPhone)
{
    TempDir temp;
    fs::create_directory(temp.path() / "empty");
    writeText(temp.path() / "file", "x");
    writeDirectoryPhone(temp.path() / "phone", demoContents());
    const std::pair<const char *, const char *> cases[] = {
        {"missing", "which does not exist"},
        {"file", "which is not a directory"},
        {"empty", "which holds no phone (no seem folder)"},
        {"phone", nullptr},
    };
    for (const auto &[name, why] : cases) {
        const fs::path dir = temp.path() / name;
        ASSERT_EQ(::setenv("EASYMOTO_PHONE", dir.c_str(), 1), 0);
        ::testing::internal::CaptureStderr();
        const auto phone = phoneFromEnvironment();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said,
                  why ? "libEasyMoto: EASYMOTO_PHONE is " + dir.string() + ", " + why +
                          "; the phone shows as not connected until one is there\n"
                      : "");
        if (why) {
            EXPECT_EQ(phone->status(), 0) << name;
        }
    }
    ::unsetenv("EASYMOTO_PHONE");
}

TEST(PhoneService, RejectsANullCallback)
{
    PhoneService service(demoPhone(3s));
    EXPECT_EQ(service.start(nullptr), EASYMOTO_E_INVALID);
    EXPECT_EQ(service.status(), 1) << "and works without a thread";
}

TEST(PhoneService, RestartCycleAnnouncesTheReturnFromItsOwnThread)
{
    CallbackLog log; // outlives the service, whose thread calls it
    PhoneService service(demoPhone(TestRestartTime));
    ASSERT_EQ(service.start([&log] { log.record(); }), EASYMOTO_OK);
    ASSERT_TRUE(log.waitForCalls(1)) << "a phone there from the start is announced";
    expectRestartCycle(callsOf(service), log, "/a/itunes.dat");
}

TEST(PhoneService, ASecondStartOnlyReplacesTheCallback)
{
    CallbackLog first;
    CallbackLog second;
    PhoneService service(demoPhone(0ms));
    ASSERT_EQ(service.start([&first] { first.record(); }), EASYMOTO_OK);
    ASSERT_TRUE(first.waitForCalls(1));
    ASSERT_EQ(service.start([&second] { second.record(); }), EASYMOTO_OK);

    ASSERT_EQ(service.restart(), EASYMOTO_OK);
    ASSERT_TRUE(second.waitForCalls(1));
    EXPECT_EQ(first.calls(), 1);
}

// Would deadlock if the thread held the lock while calling out.
TEST(PhoneService, TheCallbackMayCallTheLibrary)
{
    CallbackLog log;
    std::atomic<std::int32_t> seen{-99};
    PhoneService service(demoPhone(0ms));
    ASSERT_EQ(service.start([&] {
        seen = service.status();
        log.record();
    }),
              EASYMOTO_OK);
    ASSERT_TRUE(log.waitForCalls(1));
    EXPECT_EQ(seen, 1);
}

TEST(PhoneService, DirectoryPhonePluggedInAndOut)
{
    TempDir temp;
    const auto dir = temp.path() / "phone";
    const auto away = temp.path() / "away";
    writeDirectoryPhone(away, demoContents());

    CallbackLog log;
    PhoneService service(std::make_unique<Phone>(std::make_unique<DirectoryStore>(dir)));
    ASSERT_EQ(service.start([&log] { log.record(); }), EASYMOTO_OK);
    EXPECT_EQ(service.status(), 0);
    EXPECT_EQ(service.deleteFile("/a/itunes.dat"), EASYMOTO_E_NO_PHONE);

    fs::rename(away, dir);
    ASSERT_TRUE(log.waitForCalls(1));
    EXPECT_EQ(service.status(), 1);

    expectUnplugCycle(callsOf(service), log, dir, "/a/itunes.dat");
}

// Calls from the program's thread while the library's thread announces
// restart after restart; the sanitizer builds look for races here.
TEST(PhoneService, CallsFromBothThreadsTogether)
{
    CallbackLog log;
    PhoneService service(demoPhone(0ms));
    ASSERT_EQ(service.start([&] {
        service.freeSpace("/a/");
        log.record();
    }),
              EASYMOTO_OK);
    std::array<std::uint8_t, 17> buffer{};
    for (int i = 0; i < 200; ++i) {
        service.restart();
        EXPECT_GE(service.status(), 0);
        EXPECT_GE(service.freeSpace("/a/"), 0);
        EXPECT_EQ(service.readRecord(279, 1, 1, 17, buffer.data()), 17);
    }
    EXPECT_EQ(service.deleteFile("/a/itunes.dat"), EASYMOTO_OK);

    // Restarts in quick succession may share one announcement; the last is never lost.
    const int announced = log.calls();
    ASSERT_EQ(service.restart(), EASYMOTO_OK);
    EXPECT_TRUE(log.waitForCalls(announced + 1));
}

// A phone switched off and on through its status file while another thread
// calls the library: each switch-on is announced, whichever call saw it.
TEST(PhoneService, EverySwitchOnIsAnnouncedWhileAnotherThreadCalls)
{
    WatchedPhone phone;
    const auto dir = phone.dir();
    auto &service = phone.service();
    auto &log = phone.log();

    std::atomic<bool> done{false};
    std::thread caller([&] {
        while (!done) {
            service.status();
            service.freeSpace("/a/");
        }
    });
    constexpr int SwitchOns = 100;
    for (int i = 1; i <= SwitchOns; ++i) {
        writeText(dir / "status", "0\n");
        EXPECT_EQ(service.status(), 0);
        writeText(dir / "status", "1\n");
        if (!log.waitForCalls(1 + i)) {
            ADD_FAILURE() << "switch-on " << i << " was never announced";
            break;
        }
    }
    done = true;
    caller.join();
    EXPECT_EQ(log.calls(), 1 + SwitchOns) << "one announcement for each switch-on";
}

// Counts the library's looks at a directory phone, as inotify sees them:
// each look opens DIR and, while the phone is there, closes its status file.
class Looks {
public:
    Looks(const fs::path &at, std::uint32_t event)
        : fd_(::inotify_init1(IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(fd_.get(), at.c_str(), event), 0) << at;
    }
    // Waits for count more events on the watched file; only a hang fails.
    bool wait(int count)
    {
        alignas(inotify_event) char events[4096];
        for (int seen = 0; seen < count;) {
            pollfd waiting{fd_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 60000) != 1)
                return false;
            const ssize_t n = ::read(fd_.get(), events, sizeof events);
            for (ssize_t at = 0; at < n; ++seen)
                at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event *>(events + at)->len);
        }
        return true;
    }

private:
    UniqueFd fd_;
};

// The library looks at a directory phone by itself: a phone switched off and
// on, or unplugged and plugged in, while no call looks, is announced once.
// Two looks after each change, so that one began after it.
TEST(PhoneService, ChangesThatNoCallSawAreEachAnnouncedOnce)
{
    WatchedPhone phone;
    const auto dir = phone.dir();
    auto &service = phone.service();
    auto &log = phone.log();

    Looks statusRead(dir / "status", IN_CLOSE_NOWRITE);
    writeText(dir / "status", "0\n");
    ASSERT_TRUE(statusRead.wait(2));
    writeText(dir / "status", "1\n");
    ASSERT_TRUE(log.waitForCalls(2)) << "switched on unseen, never announced";
    ASSERT_TRUE(statusRead.wait(2));
    EXPECT_EQ(log.calls(), 2);

    // Unplugged as far as the library can tell: DIR holds no seem folder.
    Looks dirOpened(dir, IN_OPEN);
    fs::rename(dir / "seem", phone.box() / "seem");
    ASSERT_TRUE(dirOpened.wait(2));
    fs::rename(phone.box() / "seem", dir / "seem");
    ASSERT_TRUE(log.waitForCalls(3)) << "plugged in unseen, never announced";
    ASSERT_TRUE(statusRead.wait(2));
    EXPECT_EQ(log.calls(), 3);
    EXPECT_EQ(service.status(), 1);
}

// The demo phone changes only by the library's own hand: its thread looks
// only as a restart ends, a directory phone's every LookInterval.
TEST(PhoneService, OnlyAPhoneThatChangesOnItsOwnIsLookedAt)
{
    TempDir temp;
    writeDirectoryPhone(temp.path() / "phone", demoContents());
    Phone demo(std::make_unique<MemoryStore>(demoContents()), 3s);
    Phone directory(std::make_unique<DirectoryStore>(temp.path() / "phone"));
    EXPECT_EQ(demo.nextCheck(), std::nullopt);
    ASSERT_EQ(demo.restart(), EASYMOTO_OK);
    EXPECT_NE(demo.nextCheck(), std::nullopt);
    const auto next = directory.nextCheck();
    ASSERT_NE(next, std::nullopt);
    EXPECT_LE(*next, Phone::Clock::now() + Phone::LookInterval);
}

} // namespace
} // namespace easymoto::test
