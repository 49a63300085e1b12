// SPDX-License-Identifier: GPL-3.0-or-later
// A phone kept in a directory, laid out as README.md describes. Every file is
// reached relative to a descriptor of the phone's directory, opened by the
// call that needs it, and no symlink inside it is ever followed.
//
// Status, capacities and records are read at each call. Only the drives'
// used bytes are kept: a drive's figure is the store thread's last complete
// walk of the drive, less the files deleted through the store since; the
// thread walks each drive again after a pause that grows with the walk's
// cost. See README.md.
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
#include <vector>

namespace easymoto {

class DirectoryStore final : public PhoneStore {
public:
    using Clock = std::chrono::steady_clock;

    // The pause after a walk of a drive: the larger of MinPause and
    // PausePerWalk times the processor time the walk took. And after each
    // turn of the thread, whatever it walked or gave up, a rest of
    // PausePerWalk times the processor time of the whole turn, so that the
    // thread takes at most a tenth of one core however many drives it
    // walks. Processor time, the thread's own, not the clock's: on a busy
    // machine a walk waits for a core, which costs the machine nothing, and
    // a pause grown with that wait would only leave the figures old for
    // longer.
    static constexpr std::chrono::seconds MinPause{1};
    static constexpr int PausePerWalk = 9;
    // The processor time the calling thread has used so far.
    static std::chrono::nanoseconds threadTime();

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
    Presence presence() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;
    void setOnChange(const std::function<void()> &onChange) override;
    std::uint64_t arrivals();

    // Waits, for up to limit, until both drives of the phone at DIR have
    // been walked by walks begun after the call, and their figures
    // published. For the tool, which shows one moment, and for tests, which
    // wait for an event, not a time. askSettle and waitSettled are its two
    // halves.
    bool settle(std::chrono::milliseconds limit = std::chrono::minutes(1));
    std::uint64_t askSettle();
    bool waitSettled(std::uint64_t ticket, std::chrono::milliseconds limit = std::chrono::minutes(1));
    // Wakes the thread for a turn of its loop.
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
    // The phone's directory as one call found it.
    struct Opened {
        UniqueFd root;
        PhoneId phone;
        std::uint64_t arrival = 0; // the figures' count of phones met, this one included
    };

    // A file whose last name a deletion through the store removed while a
    // walk of its drive was under way, and whether that walk met it: yes
    // until the walk begins to list its folder, no if that was after the
    // deletion, maybe if the deletion came while it listed it.
    struct DeletedDuringWalk {
        enum class Met { Yes, No, Maybe };
        FileId folder;
        std::int64_t size = 0;
        Met met = Met::Yes;
    };
    // What calls see of a drive: written by the thread when a walk ends, and
    // by a deletion through the store.
    struct DriveFigure {
        bool counted = false; // a walk of this phone was published
        Result<std::int64_t> used;
        std::uint64_t deletions = 0; // bumped by each deletion through the store
        bool walking = false;        // a walk of the drive is under way
        std::vector<DeletedDuringWalk> duringWalk;
    };
    struct Figures {
        std::optional<PhoneId> phone; // the phone the figures are for
        std::array<DriveFigure, Drives.size()> drives;
        std::uint64_t arrivals = 0; // phones the figures have been for
        bool missed = false;        // the thread found no phone: a call that finds one wakes it
        bool gone = false;          // a look found no phone: the next one found is one more arrival
        std::uint64_t settleAsked = 0;
        std::uint64_t settleDone = 0;

        // Every drive of this phone walked: it answers.
        bool counted(const PhoneId &of) const;
    };

    // The phone DIR names now, if it is one. A phone the figures are not
    // for becomes theirs, as if plugged in; the thread is woken to count it.
    std::optional<Opened> attached(bool byThread = false);
    // The same, once its drives are counted: a phone that takes commands.
    std::optional<Opened> answering();

    void run();
    // One turn of the thread: each drive walked that is due.
    struct Turn {
        bool phone = false;               // DIR named a phone
        bool walked = true;               // no walk was given up
        std::optional<PhoneId> answering; // that phone, once both its drives are counted
    };
    Turn takeTurn(std::uint64_t asked);
    // Walks the drive and publishes its figure. False when the walk was
    // given up: for the end or another phone.
    bool walk(std::size_t drive, const Opened &phone);
    // Sleeps until the next walk is due and the rest over, or a wake-up;
    // without a phone, until a wake-up.
    void sleep(bool phone);
    Result<std::vector<Entry>> list(const char *folder, bool nested);

    const std::filesystem::path dir_;
    Guarded<Figures> figures_;
    Guarded<std::function<void()>> onChange_; // held while the thread calls it
    std::atomic<bool> stopping_{false};
    UniqueFd wake_; // eventfd: a settle asked, another phone, or the end

    // The thread's alone: when each drive is next walked, and for which
    // settle its last walk was made.
    struct Walked {
        Clock::time_point nextAt;
        std::uint64_t forSettle = 0;
    };
    std::array<Walked, Drives.size()> walked_{};
    Clock::time_point restUntil_; // no drive is walked unasked before this

    std::thread thread_; // last, so that it starts once the rest is made
};

} // namespace easymoto
