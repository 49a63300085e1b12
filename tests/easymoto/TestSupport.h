// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the virtual phone's tests.
#pragma once

#include "DemoContents.h"
#include "DirectoryStore.h"
#include "RemoveTree.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Under either sanitizer, whose allocator keeps what is freed; and under
// the thread sanitizer, which starts no thread in a child forked from a
// process with threads.
#if defined(__SANITIZE_THREAD__)
#define EASYMOTO_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EASYMOTO_THREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(EASYMOTO_THREAD_SANITIZED)
#define EASYMOTO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EASYMOTO_SANITIZED 1
#endif
#endif

namespace easymoto::test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "easymoto-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

inline void writeText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry under root: a file's content, a symlink's target, or "dir".
// Two equal snapshots mean nothing was created, removed, changed or followed.
inline std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const auto name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            entries[name] = "link -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "dir";
        else if (entry.is_regular_file())
            entries[name] = "file: " + readText(entry.path());
        else
            entries[name] = "special";
    }
    return entries;
}

// Takes every descriptor but spare, each a copy of /dev/null, as a program
// that leaks them would; gives them back when it goes. Lower the process's
// limit first (RLIMIT_NOFILE), in a child.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(std::size_t spare)
    {
        for (UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd;
             fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)))
            taken_.push_back(std::move(fd));
        taken_.resize(taken_.size() - std::min(spare, taken_.size()));
    }

private:
    std::vector<UniqueFd> taken_;
};

// The free space counted afresh from the directory, the way a user would:
// the capacity file minus every regular file under the drive that the user
// can see, each file once however many names it has there, links not followed.
inline std::int32_t freshFree(const fs::path &dir, const std::string &drive)
{
    std::int64_t capacity = std::stoll(readText(dir / ("capacity_" + drive)));
    std::set<std::pair<dev_t, ino_t>> seen;
    if (fs::is_directory(fs::symlink_status(dir / drive)))
        for (const auto &entry :
             fs::recursive_directory_iterator(dir / drive, fs::directory_options::skip_permission_denied)) {
            struct stat info = {};
            if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                seen.emplace(info.st_dev, info.st_ino).second)
                capacity -= static_cast<std::int64_t>(info.st_size);
        }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(capacity, 0, std::numeric_limits<std::int32_t>::max()));
}

// The files the program deletes, exactly as it hands them over.
inline std::vector<std::string> programPaths()
{
    std::vector<std::string> paths{"/a/mobile/system/shutter1.amr", "/a/mobile/system/shutter2.amr",
                                   "/a/mobile/system/shutter3.amr", "/a/mobile/system/shutter4.amr",
                                   "/a/mobile/system/shutter5.amr", "ALARMCLOCK",
                                   "/a/mobile/audio/MyToneDB.db",   "/a/itunes.dat",
                                   "/a/iTAP_User_Dictionary"};
    for (const char *name : {"bullet_circle.gif",
                             "phonebook_loading_30x30_c.gif",
                             "normal_radio_checked.gif",
                             "mms_ins_smil.gif",
                             "mms_att_unsup_drm_dcf.gif",
                             "mms_att_unsup_drm.gif",
                             "normal_unchecked_box.gif",
                             "normal_disabled_checked_box.gif",
                             "mms_att_video_drm_dcf.gif",
                             "mms_att_audio.gif",
                             "mms_att_image.gif",
                             "mms_ins_unknown.gif",
                             "normal_disabled_unchecked_box.gif",
                             "mms_att_img_drm_dcf.gif",
                             "space.gif",
                             "mms_att_unsup.gif",
                             "mms_att_vcard_drm.gif",
                             "normal_disabled_radio_checked.gif",
                             "mms_att_vcal.gif",
                             "bullet_disc.gif",
                             "normal_disabled_radio_unchecked.gif",
                             "requested.gif",
                             "mms_att_audio_drm.gif",
                             "normal_checked_box.gif",
                             "focus_radio_unchecked.gif",
                             "mms_att_video.gif",
                             "focus_unchecked_box.gif",
                             "mms_att_audio_drm_dcf.gif",
                             "mms_att_txt.gif",
                             "unavailable.gif",
                             "focus_radio_checked.gif",
                             "mms_att_video_drm.gif",
                             "normal_radio_unchecked.gif",
                             "focus_checked_box.gif",
                             "mms_att_vcard.gif",
                             "bullet_square.gif",
                             "chatlog"})
        paths.push_back(std::string("/a/") + name);
    return paths;
}

// The size the demo phone gives a file, by the path the program uses; 0 if none.
inline std::int64_t demoSize(const std::string &path)
{
    const auto phone = demoContents();
    const auto &files = path.starts_with("/a/") ? phone.drives.at("a").files : phone.systemFiles;
    const auto found = files.find(path.starts_with("/a/") ? path.substr(3) : path);
    return found == files.end() ? 0 : found->second;
}

// The IMEI in an identity record (length byte, then the identity block), or
// an empty text when the record is not a 15-digit IMEI of the "odd, IMEI" type.
inline std::string decodeImei(const std::uint8_t *record)
{
    if (record[0] != 8 || (record[1] & 0x0F) != 0x0A)
        return {};
    std::vector<unsigned> digits{static_cast<unsigned>(record[1] >> 4)};
    for (int i = 2; i <= 8; ++i) {
        digits.push_back(record[i] & 0x0FU);
        digits.push_back(static_cast<unsigned>(record[i] >> 4));
    }
    std::string imei;
    for (const unsigned digit : digits) {
        if (digit > 9)
            return {};
        imei += static_cast<char>('0' + digit);
    }
    return imei;
}

inline bool luhnValid(const std::string &digits)
{
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int value = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1)
            value = value * 2 > 9 ? value * 2 - 9 : value * 2;
        sum += value;
    }
    return sum % 10 == 0;
}

// Counts the library's callbacks and where they came from.
class CallbackLog {
public:
    void record()
    {
        {
            const std::lock_guard lock(mutex_);
            ++calls_;
            threads_.push_back(std::this_thread::get_id());
        }
        changed_.notify_all();
    }

    // Generous: only a hung or missing callback fails, never a slow one.
    bool waitForCalls(int count, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_ >= count; });
    }

    int calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    // True when there were calls and none came from the given thread.
    bool noneFrom(std::thread::id other)
    {
        const std::lock_guard lock(mutex_);
        for (const auto id : threads_)
            if (id == other)
                return false;
        return !threads_.empty();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    std::vector<std::thread::id> threads_;
};

// How long the tests' restarts keep the phone away: long enough that the
// checks made right after a restart fall within it on a loaded machine.
inline constexpr std::chrono::seconds TestRestartTime{10};

// The six functions but the start, however reached; a restart cycle needs
// only the first three.
struct PhoneCalls {
    std::function<std::int32_t()> restart;
    std::function<std::int32_t()> status;
    std::function<std::int32_t(const char *)> deleteFile;
    std::function<std::int32_t(const char *)> freeSpace = {};
    std::function<std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t *)> readRecord = {};
};

// The calls of a Phone or a PhoneService, which answer to the same names.
template <typename Served> PhoneCalls callsOf(Served &phone)
{
    return {[&phone] { return phone.restart(); }, [&phone] { return phone.status(); },
            [&phone](const char *path) { return phone.deleteFile(path); },
            [&phone](const char *root) { return phone.freeSpace(root); },
            [&phone](std::int32_t seem, std::int32_t record, std::int32_t mode, std::int32_t count,
                     std::uint8_t *buffer) { return phone.readRecord(seem, record, mode, count, buffer); }};
}

// One restart of TestRestartTime seen from outside: away at once, taking no
// commands, then back, announced from the library's thread (waited for, not
// timed), and taking commands again. file is deleted once it is back.
inline void expectRestartCycle(const PhoneCalls &phone, CallbackLog &log, const char *file)
{
    const int announced = log.calls();
    ASSERT_EQ(phone.restart(), EASYMOTO_OK);
    EXPECT_EQ(phone.status(), 0);
    EXPECT_EQ(phone.deleteFile(file), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone.restart(), EASYMOTO_E_NO_PHONE);
    ASSERT_TRUE(log.waitForCalls(announced + 1, std::chrono::minutes(2)));
    EXPECT_EQ(phone.status(), 1);
    EXPECT_EQ(phone.deleteFile(file), EASYMOTO_OK);
    EXPECT_TRUE(log.noneFrom(std::this_thread::get_id()));
}

// The directory phone in dir unplugged as a user would, by renaming its folder
// away, then plugged back in by renaming it back. While away every call
// answers "no phone" and file (a path on a drive: "/a/...") stays where it
// is; whileAway may change the phone meanwhile, where nothing watches it.
// backAnnounced waits (for an event, never for a time) until the phone is
// announced again. It then has the status it came back with, statusBack, and
// takes commands exactly when that is 1: then file is deleted.
inline void expectUnplugCycle(const PhoneCalls &phone, const fs::path &dir, const char *file,
                              const std::function<bool()> &backAnnounced,
                              const std::function<void(const fs::path &away)> &whileAway = {},
                              std::int32_t statusBack = 1)
{
    const fs::path away = dir.parent_path() / "away";
    const fs::path onDisk = fs::path(file).relative_path();
    ASSERT_TRUE(fs::is_regular_file(dir / onDisk)) << file;
    ASSERT_FALSE(fs::exists(away));
    fs::rename(dir, away);

    std::array<std::uint8_t, 17> buffer{};
    EXPECT_EQ(phone.status(), 0);
    EXPECT_EQ(phone.deleteFile(file), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone.freeSpace("/a/"), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone.readRecord(279, 1, 1, 17, buffer.data()), EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(phone.restart(), EASYMOTO_E_NO_PHONE);
    EXPECT_TRUE(fs::is_regular_file(away / onDisk)) << "the refused delete removed " << file;
    if (whileAway)
        whileAway(away);
    fs::rename(away, dir);

    ASSERT_TRUE(backAnnounced()) << "never announced again";
    EXPECT_EQ(phone.status(), statusBack);
    EXPECT_EQ(phone.deleteFile(file), statusBack == 1 ? EASYMOTO_OK : EASYMOTO_E_NO_PHONE);
    EXPECT_EQ(fs::exists(dir / onDisk), statusBack != 1) << file;
}

// The same, announced to log, and from the library's thread only.
inline void expectUnplugCycle(const PhoneCalls &phone, CallbackLog &log, const fs::path &dir, const char *file,
                              const std::function<void(const fs::path &away)> &whileAway = {},
                              std::int32_t statusBack = 1)
{
    const int announced = log.calls();
    const auto announcedAgain = [&] { return log.waitForCalls(announced + 1); };
    expectUnplugCycle(phone, dir, file, announcedAgain, whileAway, statusBack);
    EXPECT_TRUE(log.noneFrom(std::this_thread::get_id()));
}

// Whether this process may make namespaces of the given kinds
// (CLONE_NEWUSER, CLONE_NEWNS). A user namespace needs a process of one
// thread: a child, forked at once, asks.
inline bool namespacesCanBeMade(int kinds)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(kinds) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child process: become root of a user namespace that maps only
// ourselves, with mounts of its own, so that the child may mount.
inline bool ownMounts()
{
    const auto uid = std::to_string(::getuid());
    const auto gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", "0 " + uid + " 1");
    writeText("/proc/self/gid_map", "0 " + gid + " 1");
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Runs child, which calls ownMounts first, in a process of its own, and
// expects it to exit with 0; skipped where no user namespace can be made.
inline void expectPassesWithMountsOfItsOwn(int (*child)())
{
#ifdef EASYMOTO_THREAD_SANITIZED
    GTEST_SKIP() << "the thread sanitizer's process, which has a thread of its own, may make no user namespace";
#endif
    if (!namespacesCanBeMade(CLONE_NEWUSER | CLONE_NEWNS))
        GTEST_SKIP() << "this machine allows no user namespaces";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(child()), ::testing::ExitedWithCode(0), "");
}

// For a child process, which reports on standard error and by its exit
// status: returns 1 from the calling function when the check fails.
inline ::testing::AssertionResult asResult(bool ok)
{
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
}
inline ::testing::AssertionResult asResult(const ::testing::AssertionResult &result)
{
    return result;
}
#define CHILD_CHECK(condition)                                                                                         \
    do {                                                                                                               \
        if (const auto result_ = ::easymoto::test::asResult(condition); !result_) {                                    \
            std::fprintf(stderr, "failed: %s (line %d) %s\n", #condition, __LINE__, result_.message());                \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (false)

} // namespace easymoto::test
