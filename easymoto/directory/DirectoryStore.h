// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to a descriptor of the phone's directory, opened by the
// call that needs it, and no symlink inside it is ever followed.
//
// Status, capacities and records are read at each call. Only the drives'
// used bytes are kept: a drive's figure is the store thread's last walk of the
// drive during which nothing changed there, less the files deleted through
// the store since that walk began; see README.md.
#pragma once

#include "FileId.h"
#include "Guarded.h"
#include "PhoneStore.h"
#include "UniqueFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace easymoto {

class DriveCount;

class DirectoryStore final : public PhoneStore {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string name;  // relative to the folder listed, '/' between folders
        std::int64_t size; // -1: a folder that could not be read
    };

    // Starts the store's thread, which walks the drives.
    explicit DirectoryStore(std::filesystem::path dir);
    // Stops and joins the thread.
    ~DirectoryStore() override;
    DirectoryStore(const DirectoryStore &) = delete;
    DirectoryStore &operator=(const DirectoryStore &) = delete;

    std::int32_t status() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;
    void setOnChange(const std::function<void()> &onChange) override;
    std::uint64_t arrivals() override;

    // Waits, for up to limit, until the thread has taken in every change
    // made before the call and published its figures: drives that changed
    // are walked, and so are drives whose last walk could have missed one.
    // For the tool, which shows one moment, and for tests, which wait for an
    // event, not a time. askSettle and waitSettled are its two halves.
    bool settle(std::chrono::milliseconds limit = std::chrono::minutes(1));
    std::uint64_t askSettle();
    bool waitSettled(std::uint64_t ticket, std::chrono::milliseconds limit = std::chrono::minutes(1));
    // Wakes the thread for a turn of its loop, as any change would.
    void wake();

    // For listings, sorted by name; symlinks and special files are left out.
    // These walk the directory on the caller's thread.
    Result<std::vector<Entry>> driveFiles(std::string_view drive);
    Result<std::vector<Entry>> systemFiles();
    Result<std::vector<Entry>> recordFiles();

    const std::filesystem::path &dir() const { return dir_; }

    // What keeps dir from being a phone now, as the end of a sentence that
    // names it ("does not exist"); nothing when it is one.
    static std::optional<std::string> whyNotAPhone(const std::filesystem::path &dir);

private:
    friend class DriveCount;

    // The phone's directory as one call found it.
    struct Opened {
        UniqueFd root;
        PhoneId phone;
    };

    // What calls see of a drive. Written by the thread when a walk ends
    // clean, and by a deletion through the store.
    struct DriveFigure {
        bool counted = false; // a walk of this phone was published
        Result<std::int64_t> used;
        std::uint64_t changes = 0;  // bumped by every change seen: an event, a deletion, another phone
        std::uint64_t walkedAt = 0; // changes when the published walk began
    };
    struct Figures {
        std::optional<PhoneId> phone; // the phone the figures are for
        std::array<DriveFigure, Drives.size()> drives;
        std::uint64_t arrivals = 0; // phones the figures have been for
        bool missed = false;        // the thread found no phone: a call that finds one wakes it
        std::uint64_t settleAsked = 0;
        std::uint64_t settleDone = 0;

        // Every drive of this phone walked: it answers.
        bool counted(const PhoneId &of) const;
    };
    // The thread's own account of its last published walk of a drive.
    struct Walked {
        bool whole = true; // nothing it met could hide a change from it
        Clock::time_point retryAt;
        std::uint64_t forSettle = 0; // the settle it was walked for
    };

    // The phone DIR names now, if it is one. A phone the figures are not
    // for becomes theirs, as if plugged in; the thread is woken to count it.
    std::optional<Opened> attached(bool byThread = false);
    // The same, once its drives are counted: a phone that takes commands.
    std::optional<Opened> answering();

    // One turn of the thread: the drives that are due walked.
    struct Turn {
        bool phone = false;             // DIR named a phone
        bool settled = true;            // no drive has a change left to walk
        std::optional<PhoneId> counted; // that phone, once both its drives are counted
        Clock::duration cutShort = {};  // spent in walks that a change cut short
    };

    void run();
    Turn takeTurn(std::uint64_t asked);
    // Returns once the drives have had no event for quiet (at most the retry interval).
    void waitForQuiet(Clock::duration quiet);
    // Walks the drive; publishes and returns true unless a change arrived meanwhile.
    bool walk(std::size_t drive, const Opened &phone, std::uint64_t asked);
    bool due(std::size_t drive, std::uint64_t asked);
    // Drains the drives' events; each drive named by one gets a change.
    void takeDriveEvents();
    // Gives up the watches of a folder that moved, and of those below it:
    // wherever it went, the walk its move asks for watches it again if it
    // is still on a drive.
    void forgetWatches(const std::string &path);
    void watchPhone(const Opened &phone);
    void sleep(bool phone);
    Result<std::vector<Entry>> list(const char *folder, bool nested);

    const std::filesystem::path dir_;
    Guarded<Figures> figures_;
    Guarded<std::function<void()>> onChange_; // held while the thread calls it
    std::atomic<bool> stopping_{false};
    UniqueFd wake_; // eventfd: a settle asked, a deletion, another phone, or the end

    // A watched folder of a drive, by its path from the phone's directory.
    struct Watch {
        std::size_t drive = 0;
        std::string path;
    };

    // The thread's alone.
    std::optional<PhoneId> watching_;        // the phone the watches are for
    UniqueFd driveEvents_;                   // inotify: the phone's directory and its drives' folders
    int rootWatch_ = -1;                     // the phone's directory: a drive folder made
    std::unordered_map<int, Watch> watches_; // every folder of both drives
    std::array<Walked, Drives.size()> walked_{};
    std::thread thread_; // last, so that it starts once the rest is made
};

} // namespace easymoto
