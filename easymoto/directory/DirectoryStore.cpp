// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryStore.h"

#include "DirectoryLayout.h"
#include "FolderWalk.h"
#include "ParseNumber.h"
#include "SafeOpen.h"
#include "TestHooks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace easymoto {

namespace {

constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;

std::optional<std::size_t> driveIndex(std::string_view drive)
{
    const auto found = std::find(Drives.begin(), Drives.end(), drive);
    if (found == Drives.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - Drives.begin());
}

// A setting the phone cannot make sense of: attached, but not answering.
std::int32_t readStatus(int root)
{
    const auto text = readSmallFile(root, StatusFile, MaxSettingSize);
    if (text.code == EASYMOTO_E_NOT_FOUND)
        return 1;
    int status = -1;
    if (!text.ok() || !parseNumber(text.value, status) || status < -1 || status > 1)
        return -1;
    return status;
}

Result<std::int64_t> readCapacity(int root, std::string_view drive)
{
    std::int64_t capacity = 0;
    const auto setting = readSmallFile(root, settingName(drive), MaxSettingSize);
    if (!setting.ok() || !parseNumber(setting.value, capacity) || capacity < 0)
        return Result<std::int64_t>::failure(EASYMOTO_E_IO);
    return {EASYMOTO_OK, capacity};
}

Result<std::vector<std::uint8_t>> readRecord(int root, std::int32_t seem, std::int32_t record)
{
    using Bytes = std::vector<std::uint8_t>;
    const auto folder = openFolder(root, RecordFolder);
    if (!folder.ok())
        return Result<Bytes>::failure(folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NO_PHONE : EASYMOTO_E_IO);
    const auto bytes = readSmallFile(folder.value.get(), recordFileName(seem, record), MaxRecordSize);
    if (!bytes.ok())
        return Result<Bytes>::failure(bytes.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    return {EASYMOTO_OK, Bytes(bytes.value.begin(), bytes.value.end())};
}

// Sizes of sparse files can add up past what 64 bits hold: a drive that
// full is simply full.
std::int64_t addSizes(std::int64_t sum, std::int64_t size)
{
    std::int64_t total = 0;
    return __builtin_add_overflow(sum, size, &total) ? std::numeric_limits<std::int64_t>::max() : total;
}

// The allocator keeps what it is given back for the process's life: a walk
// of a folder of many long names would leave its peak resident between
// walks. Given back to the system once all of a walk is gone.
struct GiveMemoryBack {
    GiveMemoryBack() = default;
    GiveMemoryBack(const GiveMemoryBack &) = delete;
    GiveMemoryBack &operator=(const GiveMemoryBack &) = delete;
    ~GiveMemoryBack()
    {
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    }
};

// One walk of a drive: each file counted once, by device and inode.
class DriveCount {
public:
    // keepGoing: false once the walk can no longer be published.
    DriveCount(std::function<bool()> keepGoing, std::function<void(const FileId &, bool)> reading)
        : keepGoing_(std::move(keepGoing))
        , reading_(std::move(reading))
    {}

    bool keepGoing() const { return keepGoing_(); }
    void reading(const FileId &folder, bool done) { reading_(folder, done); }
    void file(std::string_view /*path*/, std::string_view /*name*/, const struct stat &info)
    {
        const auto size = static_cast<std::int64_t>(info.st_size);
        if (info.st_nlink == 1)
            single_ = addSizes(single_, size);
        else
            linked_[FileId::of(info)] = size;
    }
    // What a folder that cannot be read holds is not the phone's to count.
    void leftOut(std::string_view /*path*/) {}

    std::int64_t used() const
    {
        std::int64_t used = single_;
        for (const auto &[file, size] : linked_)
            used = addSizes(used, size);
        return used;
    }

private:
    std::function<bool()> keepGoing_;
    std::function<void(const FileId &, bool)> reading_;
    std::int64_t single_ = 0;               // files with one name
    std::map<FileId, std::int64_t> linked_; // files with several, once each
};

} // namespace

DirectoryStore::DirectoryStore(std::filesystem::path dir)
    : dir_(std::move(dir))
    , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Without it the thread could never be stopped.
    if (!wake_)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread(&DirectoryStore::run, this);
}

DirectoryStore::~DirectoryStore()
{
    stopping_ = true;
    wake();
    EASYMOTO_HOOK(storeEndingHook);
    thread_.join();
}

void DirectoryStore::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void DirectoryStore::setOnChange(const std::function<void()> &onChange)
{
    *onChange_.lock() = onChange;
}

std::uint64_t DirectoryStore::askSettle()
{
    const std::uint64_t ticket = ++figures_.lock()->settleAsked;
    wake();
    return ticket;
}

bool DirectoryStore::waitSettled(std::uint64_t ticket, std::chrono::milliseconds limit)
{
    return figures_.waitFor(limit, [ticket](const Figures &figures) { return figures.settleDone >= ticket; });
}

bool DirectoryStore::settle(std::chrono::milliseconds limit)
{
    return waitSettled(askSettle(), limit);
}

std::optional<DirectoryStore::Opened> DirectoryStore::attached(bool byThread)
{
    // Before the thread looks, not after: a call that finds the phone at any
    // moment after this wakes it.
    if (byThread)
        figures_.lock()->missed = true;
    UniqueFd root = openDirectory(dir_);
    struct stat info = {};
    struct stat seem = {};
    if (!root || ::fstat(root.get(), &info) != 0 ||
        ::fstatat(root.get(), RecordFolder, &seem, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seem.st_mode)) {
        figures_.lock()->gone = true;
        if (byThread)
            EASYMOTO_HOOK(threadFoundNoneHook);
        return std::nullopt;
    }
    PhoneId phone = PhoneId::of(root.get(), info);
    bool wakeThread = false;
    std::uint64_t arrival = 0;
    {
        auto figures = figures_.lock();
        wakeThread = std::exchange(figures->missed, false);
        // A phone back after a look found none is announced again, as one
        // plugged in; only another phone needs counting afresh.
        if (std::exchange(figures->gone, false) || figures->phone != phone)
            ++figures->arrivals;
        if (figures->phone != phone) {
            figures->phone = phone;
            // A walk under way is of the other phone: it gives up.
            for (DriveFigure &figure : figures->drives)
                figure = {false, {}, figure.deletions, false, {}};
            wakeThread = true;
        }
        arrival = figures->arrivals;
    }
    if (wakeThread && !byThread)
        wake();
    return Opened{std::move(root), std::move(phone), arrival};
}

std::optional<std::string> DirectoryStore::whyNotAPhone(const std::filesystem::path &dir)
{
    struct stat info = {};
    if (::stat(dir.c_str(), &info) != 0)
        return errno == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "is not a directory";
    const UniqueFd root = openDirectory(dir);
    if (!root)
        return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat seem = {};
    if (::fstatat(root.get(), RecordFolder, &seem, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seem.st_mode))
        return std::string("holds no phone (no ") + RecordFolder + " folder)";
    return std::nullopt;
}

std::uint64_t DirectoryStore::arrivals()
{
    return figures_.lock()->arrivals;
}

bool DirectoryStore::Figures::counted(const PhoneId &of) const
{
    return phone == of && std::all_of(drives.begin(), drives.end(), [](const DriveFigure &d) { return d.counted; });
}

std::optional<DirectoryStore::Opened> DirectoryStore::answering()
{
    auto phone = attached();
    // A phone that just appeared answers once the thread has walked its drives.
    if (!phone || !figures_.lock()->counted(phone->phone))
        return std::nullopt;
    return phone;
}

PhoneStore::Presence DirectoryStore::presence()
{
    EASYMOTO_HOOK(presenceHook);
    const auto phone = answering();
    if (!phone)
        return {};
    return {readStatus(phone->root.get()), phone->arrival};
}

std::int32_t DirectoryStore::status()
{
    return presence().status;
}

Result<std::vector<std::uint8_t>> DirectoryStore::record(std::int32_t seem, std::int32_t record)
{
    if (seem < 0 || record < 0)
        return Result<std::vector<std::uint8_t>>::failure(EASYMOTO_E_NOT_FOUND);
    const auto phone = answering();
    if (!phone)
        return Result<std::vector<std::uint8_t>>::failure(EASYMOTO_E_NO_PHONE);
    return readRecord(phone->root.get(), seem, record);
}

Result<DriveSpace> DirectoryStore::space(std::string_view drive)
{
    const auto index = driveIndex(drive);
    if (!index)
        return Result<DriveSpace>::failure(EASYMOTO_E_NOT_FOUND);
    const auto phone = answering();
    if (!phone)
        return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
    const auto capacity = readCapacity(phone->root.get(), drive);
    if (!capacity.ok())
        return Result<DriveSpace>::failure(capacity.code);
    auto figures = figures_.lock();
    const DriveFigure &figure = figures->drives[*index];
    if (!figures->counted(phone->phone))
        return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
    if (!figure.used.ok())
        return Result<DriveSpace>::failure(figure.used.code);
    return {EASYMOTO_OK, DriveSpace{capacity.value, figure.used.value}};
}

std::int32_t DirectoryStore::removeFile(const PhonePath &path)
{
    const auto phone = answering();
    if (!phone)
        return EASYMOTO_E_NO_PHONE;
    auto folder = openFolder(phone->root.get(), path.area.empty() ? SystemFolder : path.area);
    for (std::size_t i = 0; folder.ok() && i + 1 < path.parts.size(); ++i)
        folder = openFolder(folder.value.get(), path.parts[i]);
    if (!folder.ok())
        return folder.code;

    const std::string &name = path.parts.back();
    const auto drive = driveIndex(path.area);
    struct stat where = {};
    if (::fstat(folder.value.get(), &where) != 0)
        return EASYMOTO_E_IO;
    // Under the figures' lock: a walk is published wholly before the unlink
    // (the figure then loses the file's size here), or after it, knowing
    // where it was when the file went (see walk()).
    auto figures = figures_.lock();
    if (!figures->counted(phone->phone))
        return EASYMOTO_E_NO_PHONE; // another phone since: this one is gone
    struct stat file = {};
    if (::fstatat(folder.value.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (!S_ISREG(file.st_mode))
        return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder.value.get(), name.c_str(), 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (drive) {
        DriveFigure &figure = figures->drives[*drive];
        ++figure.deletions;
        // Its last name: gone from storage. Another name keeps it there,
        // perhaps on this drive; the next walk tells. Never below nothing: a
        // file made or grown since the last walk is not in the figure yet.
        if (file.st_nlink == 1) {
            if (figure.used.ok())
                figure.used.value = std::max<std::int64_t>(0, figure.used.value - file.st_size);
            if (figure.walking)
                figure.duringWalk.push_back({FileId::of(where), file.st_size});
        }
    }
    return EASYMOTO_OK;
}

void DirectoryStore::run()
{
    std::optional<PhoneId> announced; // the phone that answered at the last turn
    std::chrono::nanoseconds began{}; // the processor time as the turn to be paid for began
    bool owing = false;               // a turn was given up and is not paid for yet
    while (true) {
        EASYMOTO_HOOK(threadWakeHook);
        // The wake-ups first, then the end and what was asked: an end or a
        // settle asked after this read wakes us again, one asked before it
        // is seen below.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        EASYMOTO_HOOK(threadLoopHook);
        if (stopping_)
            return;
        const std::uint64_t asked = figures_.lock()->settleAsked;

        if (!owing)
            began = threadTime();
        const Turn turn = takeTurn(asked);
        // Given up, for another phone or the end: at once again, and paid for
        // with the turn that follows.
        owing = !turn.walked;
        if (owing)
            continue;
        // One rest for the whole turn, whatever it walked or gave up, so
        // that what the drives cost never adds up past a tenth of a core;
        // added to a rest not over yet, which a turn woken early never
        // shortens.
        restUntil_ = std::max(restUntil_, Clock::now()) + PausePerWalk * (threadTime() - began);
        {
            auto figures = figures_.lock();
            figures->settleDone = std::max(figures->settleDone, asked);
        }
        figures_.notifyAll();
        // A phone now answers where none did, another one does, or none
        // does any more: the announcing thread looks.
        if (auto onChange = onChange_.lock(); turn.answering != announced && *onChange)
            (*onChange)();
        announced = turn.answering;
        sleep(turn.phone);
    }
}

DirectoryStore::Turn DirectoryStore::takeTurn(std::uint64_t asked)
{
    // Open only for this turn: a sleeping thread holds no part of the phone.
    const auto phone = attached(true);
    Turn turn;
    if (!phone)
        return turn;
    turn.phone = true;
    for (std::size_t i = 0; i < Drives.size(); ++i) {
        Walked &last = walked_[i];
        const bool counted = figures_.lock()->drives[i].counted;
        // A new phone's drives and a settle's walks wait for no rest.
        const auto now = Clock::now();
        if (counted && last.forSettle >= asked && (now < last.nextAt || now < restUntil_))
            continue;
        if (!walk(i, *phone)) {
            turn.walked = false;
            return turn;
        }
        last.forSettle = asked;
    }
    if (figures_.lock()->counted(phone->phone))
        turn.answering = phone->phone;
    return turn;
}

bool DirectoryStore::walk(std::size_t drive, const Opened &phone)
{
    const GiveMemoryBack last; // made first, so gone last
    std::uint64_t began = 0;
    {
        auto figures = figures_.lock();
        if (figures->phone != phone.phone)
            return false; // another phone since: the next turn meets it
        DriveFigure &figure = figures->drives[drive];
        began = figure.deletions;
        figure.walking = true;
        figure.duringWalk.clear();
    }
    // Published unless the end or another phone came meanwhile. A deletion
    // does not stop it: weighed in, see below.
    const auto stillGood = [&] {
        auto figures = figures_.lock();
        return !stopping_ && figures->phone == phone.phone;
    };
    // A deletion in a folder is one the walk met unless it came before the
    // walk began to list the folder (it did not) or while it listed it (it
    // may have).
    const auto reading = [&](const FileId &folder, bool done) {
        auto figures = figures_.lock();
        for (DeletedDuringWalk &deleted : figures->drives[drive].duringWalk)
            if (deleted.folder == folder && deleted.met == DeletedDuringWalk::Met::Yes)
                deleted.met = done ? DeletedDuringWalk::Met::Maybe : DeletedDuringWalk::Met::No;
    };
    const auto start = threadTime();
    DriveCount count(stillGood, reading);
    Result<std::int64_t> used;
    auto top = openFolder(phone.root.get(), std::string(Drives[drive]));
    if (top.ok()) {
        if (!walkFolders(std::move(top.value), std::string(Drives[drive]), true, count))
            return false;
        used.value = count.used();
    } else if (top.code != EASYMOTO_E_NOT_FOUND) {
        used = Result<std::int64_t>::failure(EASYMOTO_E_IO);
    } // no folder at all: an empty drive

    bool deleted = false;
    {
        auto figures = figures_.lock();
        DriveFigure &figure = figures->drives[drive];
        if (stopping_ || figures->phone != phone.phone)
            return false;
        // The library deleted files meanwhile: those the walk met are taken
        // off its count. Those deleted while it listed their folder leave a
        // range; the figure kept took each deletion off exactly, so it lies
        // in it unless the drive also changed from outside, and the nearer
        // end is taken where it does not. The drive is walked again at the
        // next turn all the same.
        deleted = figure.deletions != began;
        if (used.ok()) {
            std::int64_t met = 0;
            std::int64_t maybe = 0;
            for (const DeletedDuringWalk &file : figure.duringWalk) {
                if (file.met == DeletedDuringWalk::Met::Yes)
                    met = addSizes(met, file.size);
                else if (file.met == DeletedDuringWalk::Met::Maybe)
                    maybe = addSizes(maybe, file.size);
            }
            const std::int64_t most = std::max<std::int64_t>(0, used.value - met);
            const std::int64_t least = std::max<std::int64_t>(0, most - maybe);
            used.value = figure.counted && figure.used.ok() ? std::clamp(figure.used.value, least, most) : least;
        }
        figure.walking = false;
        figure.duringWalk = {};
        figure.counted = true;
        figure.used = used;
    }
    walked_[drive].nextAt = deleted
        ? Clock::now()
        : Clock::now() + std::max<Clock::duration>(MinPause, PausePerWalk * (threadTime() - start));
    return true;
}

std::chrono::nanoseconds DirectoryStore::threadTime()
{
    timespec now = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void DirectoryStore::sleep(bool phone)
{
    // No phone, nothing to walk: the call that finds one wakes us.
    int timeout = -1;
    if (phone) {
        const auto due = std::min_element(walked_.begin(), walked_.end(), [](const Walked &x, const Walked &y) {
                             return x.nextAt < y.nextAt;
                         })->nextAt;
        const auto next = std::max(due, restUntil_);
        // Rounded up, so that the time has come when we wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 600000));
    }
    EASYMOTO_HOOK(threadSleepHook, timeout);
    pollfd waiting{wake_.get(), POLLIN, 0};
    while (::poll(&waiting, 1, timeout) < 0 && errno == EINTR) {}
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::list(const char *folderName, bool nested)
{
    const auto phone = attached();
    if (!phone)
        return Result<std::vector<Entry>>::failure(EASYMOTO_E_NO_PHONE);
    auto top = openFolder(phone->root.get(), folderName);
    if (top.code == EASYMOTO_E_NOT_FOUND)
        return {};
    if (!top.ok())
        return Result<std::vector<Entry>>::failure(top.code);

    struct Listing {
        std::size_t skip; // the top folder's name and its slash
        std::vector<Entry> entries;

        std::string relative(const std::string &path) const { return path.size() > skip ? path.substr(skip) : ""; }
        bool keepGoing() const { return true; }
        void reading(const FileId & /*folder*/, bool /*done*/) {}
        void file(std::string_view path, std::string_view name, const struct stat &info)
        {
            entries.push_back(
                {relative(std::string(path) + '/').append(name), static_cast<std::int64_t>(info.st_size)});
        }
        void leftOut(std::string_view path) { entries.push_back({relative(std::string(path) + '/'), -1}); }
    } listing{std::string_view(folderName).size() + 1, {}};
    walkFolders(std::move(top.value), folderName, nested, listing);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry &x, const Entry &y) { return x.name < y.name; });
    return {EASYMOTO_OK, std::move(listing.entries)};
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::driveFiles(std::string_view drive)
{
    return list(std::string(drive).c_str(), true);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::systemFiles()
{
    return list(SystemFolder, false);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::recordFiles()
{
    return list(RecordFolder, false);
}

} // namespace easymoto
