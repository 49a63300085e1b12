// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryStore.h"

#include "DirectoryLayout.h"
#include "FolderWalk.h"
#include "Inotify.h"
#include "ParseNumber.h"
#include "SafeOpen.h"
#include "TestHooks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;

// How often the thread walks again a drive whose last walk could have missed
// a change: a folder left out or unwatched, a file with a name elsewhere.
constexpr std::chrono::seconds RetryInterval{2};
// A drive whose walk takes long is looked at again less often: the walks
// that no change asked for take at most a tenth of the thread's time.
constexpr int RetryPerWalk = 9;

// Anything that can change the sizes of the files right inside a folder, or
// whether the folder can be read.
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// In the phone's directory: a drive folder made where there was none. One
// that goes tells its own watch.
constexpr std::uint32_t RootEvents = IN_CREATE | IN_MOVED_TO;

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

} // namespace

// One walk of a drive, as the store's thread makes it: every folder watched
// as it is entered, each file counted once by inode.
class DriveCount {
public:
    DriveCount(DirectoryStore &store, std::size_t drive, std::uint64_t began)
        : store_(store)
        , drive_(drive)
        , began_(began)
    {}

    // Stops for the end, and for a change: this walk could no longer be published.
    bool keepGoing()
    {
        store_.takeDriveEvents();
        return !store_.stopping_ && store_.figures_.lock()->drives[drive_].changes == began_;
    }
    void enter(int fd, const std::string &path)
    {
        const int watch = store_.driveEvents_ ? watchFolder(store_.driveEvents_.get(), fd, FolderEvents) : -1;
        if (watch < 0) {
            whole_ = false; // the user's watch limit, most likely
            return;
        }
        store_.watches_[watch] = {drive_, path};
        watched.insert(watch);
    }
    void file(const std::string & /*path*/, std::string_view /*name*/, const struct stat &info)
    {
        const auto size = static_cast<std::int64_t>(info.st_size);
        if (info.st_nlink == 1) {
            single_ = addSizes(single_, size);
            return;
        }
        Linked &linked = linked_[FileId::of(info)];
        linked.size = size;
        linked.links = info.st_nlink;
        ++linked.found;
    }
    void leftOut(const std::string & /*path*/) { whole_ = false; }

    std::int64_t used() const
    {
        std::int64_t used = single_;
        for (const auto &[file, linked] : linked_)
            used = addSizes(used, linked.size);
        return used;
    }
    // Nothing met could hide a change: every folder read and watched, and
    // every name of each file with several found here. A write through a
    // name elsewhere, or a name made before its folder was watched (the
    // link count changes, no folder hears of it), would not be seen.
    bool whole() const
    {
        return whole_ && std::all_of(linked_.begin(), linked_.end(), [](const auto &file) {
                   return file.second.found >= file.second.links;
               });
    }

    std::unordered_set<int> watched;

private:
    struct Linked {
        std::int64_t size = 0;
        nlink_t links = 0;
        nlink_t found = 0;
    };

    DirectoryStore &store_;
    const std::size_t drive_;
    const std::uint64_t began_;
    bool whole_ = true;
    std::int64_t single_ = 0;         // files with one name
    std::map<FileId, Linked> linked_; // files with several, once each
};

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
    EASYMOTO_HOOK(storeEndingHook);
    wake();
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
    // Before the thread looks: a call that finds the phone after this wakes it.
    if (byThread)
        figures_.lock()->missed = true;
    UniqueFd root = openDirectory(dir_);
    struct stat info = {};
    struct stat seem = {};
    if (!root || ::fstat(root.get(), &info) != 0 ||
        ::fstatat(root.get(), RecordFolder, &seem, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seem.st_mode))
        return std::nullopt;
    PhoneId phone = PhoneId::of(root.get(), info);
    bool wakeThread = false;
    {
        auto figures = figures_.lock();
        wakeThread = std::exchange(figures->missed, false);
        if (figures->phone != phone) {
            figures->phone = phone;
            ++figures->arrivals;
            // A walk under way is of the other phone: its changes moved.
            for (DriveFigure &figure : figures->drives)
                figure = {false, {}, figure.changes + 1, 0};
            wakeThread = true;
        }
    }
    if (wakeThread && !byThread)
        wake();
    return Opened{std::move(root), std::move(phone)};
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

std::int32_t DirectoryStore::status()
{
    const auto phone = answering();
    return phone ? readStatus(phone->root.get()) : 0;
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
    {
        // Under the figures' lock: a walk is published wholly before the
        // unlink (so it counted the file), or is thrown away for it.
        auto figures = figures_.lock();
        if (!figures->counted(phone->phone))
            return EASYMOTO_E_NO_PHONE; // another phone since: this one is gone
        struct stat file = {};
        if (::fstatat(folder.value.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
        if (!S_ISREG(file.st_mode))
            return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
        // unlinkat never follows a symlink: were the file swapped for one
        // since, the link itself would go, not what it points at.
        if (::unlinkat(folder.value.get(), name.c_str(), 0) != 0)
            return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
        if (drive) {
            DriveFigure &figure = figures->drives[*drive];
            // A change by itself, whether or not a watch sees it.
            ++figure.changes;
            // Its last name: gone from storage. Another name keeps it there,
            // perhaps on this drive; the walk that follows tells.
            // A file made or grown from outside since the walk was counted
            // short or not at all: never below nothing, and the walk that
            // follows tells.
            if (file.st_nlink == 1 && figure.used.ok())
                figure.used.value = std::max<std::int64_t>(0, figure.used.value - file.st_size);
        }
    }
    wake();
    return EASYMOTO_OK;
}

void DirectoryStore::run()
{
    std::optional<PhoneId> counted; // the phone that answered at the last settled turn
    while (!stopping_) {
        // The wake-ups first, then what was asked: a settle asked after this
        // read wakes us again. Asked before the phone is looked at and the
        // events are read: every change made before the asking is in them.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        EASYMOTO_HOOK(threadLoopHook);
        const std::uint64_t asked = figures_.lock()->settleAsked;

        const Turn turn = takeTurn(asked);
        if (!turn.settled) {
            // A drive changed meanwhile: walk it again before anything is
            // settled, once it has been quiet for as long as the walks that
            // a change cut short took, so that a drive written without
            // pause is not walked without pause.
            if (turn.cutShort > Clock::duration::zero())
                waitForQuiet(turn.cutShort);
            continue;
        }
        figures_.lock()->settleDone = asked;
        figures_.notifyAll();
        // A phone now answers where none did, or another one does.
        if (auto onChange = onChange_.lock(); turn.counted && turn.counted != counted && *onChange)
            (*onChange)();
        counted = turn.counted;
        // The end may have been asked since the wake-ups were taken: its
        // wake-up is gone with them.
        if (!stopping_)
            sleep(turn.phone);
    }
}

DirectoryStore::Turn DirectoryStore::takeTurn(std::uint64_t asked)
{
    // Open only for this turn: a sleeping thread holds no part of the phone.
    const auto phone = attached(true);
    if (phone && (watching_ != phone->phone || !driveEvents_))
        watchPhone(*phone);
    takeDriveEvents();
    Turn turn;
    if (!phone)
        return turn;
    turn.phone = true;
    for (std::size_t i = 0; i < Drives.size(); ++i) {
        const auto start = Clock::now();
        if (due(i, asked) && !walk(i, *phone, asked)) {
            turn.settled = false;
            turn.cutShort += Clock::now() - start;
        }
    }
    for (std::size_t i = 0; i < Drives.size(); ++i)
        turn.settled = turn.settled && !due(i, asked);
    if (figures_.lock()->counted(phone->phone))
        turn.counted = phone->phone;
    return turn;
}

void DirectoryStore::waitForQuiet(Clock::duration quiet)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(quiet, RetryInterval));
    std::array<pollfd, 2> waiting{{{wake_.get(), POLLIN, 0}, {driveEvents_.get(), POLLIN, 0}}};
    while (!stopping_) {
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(wait.count()));
        if (ready == 0)
            return;
        if (ready < 0 && errno != EINTR)
            return;
        // Taken in, so that the loop's next read finds no wake-up it needs.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        takeDriveEvents();
    }
}

void DirectoryStore::watchPhone(const Opened &phone)
{
    // The same phone only when no instance could be had: the user's
    // instances used up, perhaps for a moment.
    const bool again = watching_ == phone.phone;
    watching_ = phone.phone;
    walked_ = {};
    driveEvents_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    watches_.clear();
    rootWatch_ = -1;
    // Walked now: to be watched, if the instance was had this time.
    if (again)
        for (Walked &walked : walked_)
            walked.whole = false;
}

bool DirectoryStore::due(std::size_t drive, std::uint64_t asked)
{
    const Walked &walked = walked_[drive];
    if (!walked.whole && (Clock::now() >= walked.retryAt || walked.forSettle < asked))
        return true;
    auto figures = figures_.lock();
    const DriveFigure &figure = figures->drives[drive];
    return !figure.counted || figure.changes != figure.walkedAt;
}

bool DirectoryStore::walk(std::size_t drive, const Opened &phone, std::uint64_t asked)
{
    std::uint64_t began = 0;
    {
        auto figures = figures_.lock();
        if (figures->phone != phone.phone)
            return false; // another phone since: the next turn meets it
        began = figures->drives[drive].changes;
    }
    const auto start = Clock::now();
    if (rootWatch_ < 0 && driveEvents_)
        rootWatch_ = watchFolder(driveEvents_.get(), phone.root.get(), RootEvents);
    DriveCount count(*this, drive, began);
    Result<std::int64_t> used;
    bool whole = true;

    auto top = openFolder(phone.root.get(), std::string(Drives[drive]));
    if (top.ok()) {
        if (!walkFolders(std::move(top.value), std::string(Drives[drive]), true, count))
            return false;
        used.value = count.used();
        whole = count.whole();
    } else if (top.code == EASYMOTO_E_NOT_FOUND) {
        // None at all: an empty drive, until its folder is made, which only
        // the watch of the phone's directory tells.
        whole = rootWatch_ >= 0;
    } else {
        used = Result<std::int64_t>::failure(EASYMOTO_E_IO);
        whole = false;
    }

    // Published only if nothing changed since it began, the phone included.
    takeDriveEvents();
    {
        auto figures = figures_.lock();
        DriveFigure &figure = figures->drives[drive];
        if (stopping_ || figures->phone != phone.phone || figure.changes != began)
            return false;
        figure = {true, used, began, began};
    }
    // Watches of folders this walk did not meet: gone elsewhere.
    std::erase_if(watches_, [&](const auto &watch) {
        if (watch.second.drive != drive || count.watched.contains(watch.first))
            return false;
        ::inotify_rm_watch(driveEvents_.get(), watch.first);
        return true;
    });
    const auto end = Clock::now();
    walked_[drive] = {whole, end + std::max<Clock::duration>(RetryInterval, RetryPerWalk * (end - start)), asked};
    return true;
}

void DirectoryStore::takeDriveEvents()
{
    std::array<bool, Drives.size()> changed{};
    if (driveEvents_)
        drainEvents(driveEvents_.get(), [&](int watch, std::uint32_t mask, std::string_view name) {
            if (mask & IN_Q_OVERFLOW) {
                changed.fill(true); // lost, wherever they were
                return;
            }
            if (watch == rootWatch_) {
                if (const auto drive = driveIndex(name))
                    changed[*drive] = true;
                if (mask & IN_IGNORED)
                    rootWatch_ = -1;
                return;
            }
            const auto found = watches_.find(watch);
            if (found == watches_.end())
                return; // a watch given up
            changed[found->second.drive] = true;
            if (mask & IN_MOVE_SELF)
                forgetWatches(std::string(found->second.path)); // a copy: it goes with the watch
            else if (mask & IN_IGNORED)
                watches_.erase(found);
        });
    if (std::find(changed.begin(), changed.end(), true) == changed.end())
        return;
    auto figures = figures_.lock();
    for (std::size_t i = 0; i < Drives.size(); ++i)
        figures->drives[i].changes += changed[i] ? 1 : 0;
}

void DirectoryStore::forgetWatches(const std::string &path)
{
    std::erase_if(watches_, [&](const auto &watch) {
        const std::string &each = watch.second.path;
        if (!each.starts_with(path) || (each.size() > path.size() && each[path.size()] != '/'))
            return false;
        ::inotify_rm_watch(driveEvents_.get(), watch.first);
        return true;
    });
}

void DirectoryStore::sleep(bool phone)
{
    std::array<pollfd, 2> waiting{{{wake_.get(), POLLIN, 0}, {driveEvents_.get(), POLLIN, 0}}};
    // No phone, nothing to walk again: the call that finds it wakes us.
    std::optional<Clock::time_point> until;
    for (const Walked &walked : walked_)
        if (phone && !walked.whole)
            until = until ? std::min(*until, walked.retryAt) : walked.retryAt;
    int timeout = -1;
    if (until) {
        // Rounded up, so that the deadline has passed when we wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 600000));
    }
    EASYMOTO_HOOK(threadSleepHook, timeout);
    // poll passes over a negative descriptor: no drives watched yet.
    while (::poll(waiting.data(), waiting.size(), timeout) < 0 && errno == EINTR) {}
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
        void enter(int, const std::string &) const {}
        void file(const std::string &path, std::string_view name, const struct stat &info)
        {
            entries.push_back({relative(path + '/').append(name), static_cast<std::int64_t>(info.st_size)});
        }
        void leftOut(const std::string &path) { entries.push_back({relative(path + '/'), -1}); }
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
