// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryStore.h"

#include "DirectoryLayout.h"
#include "FolderWalk.h"
#include "Inotify.h"
#include "SafeOpen.h"
#include "TestHooks.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_set>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

// How often the thread looks again at what no watch reports: a drive with a
// folder left out or unwatched, settings that could not be watched.
constexpr std::chrono::seconds RetryInterval{2};
// A drive whose walk takes long is looked at again less often: the walks
// that no change asked for take at most a tenth of the thread's time.
constexpr int RetryPerWalk = 9;

// Anything that can change the sizes of the files right inside a folder, or
// whether the folder can be read.
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::optional<std::size_t> driveIndex(std::string_view drive)
{
    const auto found = std::find(Drives.begin(), Drives.end(), drive);
    if (found == Drives.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - Drives.begin());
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
    void enter(int fd, const std::string & /*path*/)
    {
        const int watch = store_.driveEvents_ ? watchFolder(store_.driveEvents_.get(), fd, FolderEvents) : -1;
        if (watch < 0) {
            whole = false; // the user's watch limit, most likely
            return;
        }
        store_.watches_[watch] = drive_;
        watched.insert(watch);
    }
    void file(const std::string & /*path*/, std::string_view /*name*/, const struct stat &info)
    {
        const auto size = static_cast<std::int64_t>(info.st_size);
        if (info.st_nlink > 1)
            linked_[FileId::of(info)] = size;
        else
            single_ += size;
    }
    void leftOut(const std::string & /*path*/) { whole = false; }

    std::int64_t used() const
    {
        std::int64_t used = single_;
        for (const auto &[file, size] : linked_)
            used += size;
        return used;
    }

    bool whole = true;
    std::unordered_set<int> watched;

private:
    DirectoryStore &store_;
    const std::size_t drive_;
    const std::uint64_t began_;
    std::int64_t single_ = 0;               // files with one name
    std::map<FileId, std::int64_t> linked_; // files with several, once each
};

DirectoryStore::DirectoryStore(std::filesystem::path dir)
    : dir_(std::move(dir))
    , settings_(dir_)
    , settingsDescriptor_(settings_.lock()->descriptor())
    , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , thread_(&DirectoryStore::run, this)
{}

DirectoryStore::~DirectoryStore()
{
    stopping_ = true;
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

void DirectoryStore::run()
{
    while (!stopping_) {
        // The wake-ups first, then what was asked: a settle asked after this
        // read wakes us again. Asked before the events are read: every change
        // made before the asking is in them.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        EASYMOTO_HOOK(threadLoopHook);
        const std::uint64_t asked = figures_.lock()->settleAsked;

        const std::optional<FileId> phone = takeChanges();
        if (!phone)
            forgetWatches();
        bool clean = true;
        for (std::size_t i = 0; phone && i < Drives.size(); ++i)
            if (due(i, *phone, asked))
                clean = walk(i, *phone, asked) && clean;
        // A change came meanwhile: walk again before anything is settled.
        bool more = false;
        for (std::size_t i = 0; phone && i < Drives.size(); ++i)
            more = more || due(i, *phone, asked);
        if (!clean || more)
            continue;

        figures_.lock()->settleDone = asked;
        figures_.notifyAll();
        if (auto onChange = onChange_.lock(); *onChange)
            (*onChange)();
        // The end may have been asked since the wake-ups were taken: its
        // wake-up is gone with them.
        const bool unwatched = settings_.lock()->unwatched();
        if (!stopping_)
            sleep(unwatched);
    }
}

bool DirectoryStore::due(std::size_t drive, FileId phone, std::uint64_t asked)
{
    const Walked &walked = walked_[drive];
    if (!walked.whole && (Clock::now() >= walked.retryAt || walked.forSettle < asked))
        return true;
    auto figures = figures_.lock();
    const DriveFigure &figure = figures->drives[drive];
    return figure.phone != phone || figure.changes != figure.walkedAt;
}

bool DirectoryStore::walk(std::size_t drive, FileId phone, std::uint64_t asked)
{
    const std::uint64_t began = figures_.lock()->drives[drive].changes;
    const auto start = Clock::now();
    if (!driveEvents_)
        driveEvents_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    DriveCount count(*this, drive, began);
    Result<std::int64_t> used;

    const UniqueFd root = openDirectory(dir_);
    struct stat info = {};
    if (root && (::fstat(root.get(), &info) != 0 || FileId::of(info) != phone))
        return false; // replaced as we look: the settings see it next
    auto top = root ? openFolder(root.get(), std::string(Drives[drive])) : Result<UniqueFd>::failure(EASYMOTO_E_IO);
    if (top.ok()) {
        if (!walkFolders(std::move(top.value), std::string(Drives[drive]), true, count))
            return false;
        used.value = count.used();
    } else if (top.code != EASYMOTO_E_NOT_FOUND) { // none at all: an empty drive
        used = Result<std::int64_t>::failure(EASYMOTO_E_IO);
        count.whole = false;
    }

    // Published only if nothing changed since it began, the phone included.
    if (takeChanges() != phone)
        return false;
    {
        auto figures = figures_.lock();
        DriveFigure &figure = figures->drives[drive];
        if (stopping_ || figure.changes != began)
            return false;
        figure = {phone, used, began, began};
    }
    // Watches of folders this walk did not meet: gone elsewhere.
    std::erase_if(watches_, [&](const auto &watch) {
        if (watch.second != drive || count.watched.contains(watch.first))
            return false;
        ::inotify_rm_watch(driveEvents_.get(), watch.first);
        return true;
    });
    const auto end = Clock::now();
    walked_[drive] = {count.whole, end + std::max<Clock::duration>(RetryInterval, RetryPerWalk * (end - start)), asked};
    return true;
}

std::optional<FileId> DirectoryStore::takeChanges()
{
    std::optional<FileId> phone;
    bool recount = false;
    {
        auto settings = settings_.lock();
        settings->refresh();
        phone = settings->root();
        recount = settings->takeRecount();
    }
    std::array<bool, Drives.size()> changed{};
    changed.fill(recount);
    takeDriveEvents(changed);
    return phone;
}

void DirectoryStore::takeDriveEvents(std::array<bool, Drives.size()> changed)
{
    if (driveEvents_)
        drainEvents(driveEvents_.get(), [&](int watch, std::uint32_t mask, std::string_view) {
            if (mask & IN_Q_OVERFLOW) {
                changed.fill(true); // lost, wherever they were
                return;
            }
            const auto found = watches_.find(watch);
            if (found == watches_.end())
                return; // a watch given up
            changed[found->second] = true;
            if (mask & IN_IGNORED)
                watches_.erase(found);
        });
    if (std::find(changed.begin(), changed.end(), true) == changed.end())
        return;
    auto figures = figures_.lock();
    for (std::size_t i = 0; i < Drives.size(); ++i)
        figures->drives[i].changes += changed[i] ? 1 : 0;
}

void DirectoryStore::forgetWatches()
{
    driveEvents_ = UniqueFd();
    watches_.clear();
    walked_ = {};
}

void DirectoryStore::sleep(bool settingsUnwatched)
{
    std::vector<pollfd> waiting{{wake_.get(), POLLIN, 0}};
    for (const int fd : {settingsDescriptor_, driveEvents_.get()})
        if (fd >= 0)
            waiting.push_back({fd, POLLIN, 0});
    std::optional<Clock::time_point> until;
    for (const Walked &walked : walked_)
        if (!walked.whole)
            until = until ? std::min(*until, walked.retryAt) : walked.retryAt;
    if (settingsUnwatched || settingsDescriptor_ < 0) {
        const auto retry = Clock::now() + RetryInterval;
        until = until ? std::min(*until, retry) : retry;
    }
    int timeout = -1;
    if (until) {
        // Rounded up, so that the deadline has passed when we wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 600000));
    }
    while (::poll(waiting.data(), waiting.size(), timeout) < 0 && errno == EINTR) {}
}

std::optional<FileId> DirectoryStore::attached(DirectorySettings &settings)
{
    if (settings.refresh())
        wake(); // a walk for the thread to make
    return settings.root();
}

std::int32_t DirectoryStore::status()
{
    std::optional<FileId> phone;
    std::int32_t status = 0;
    {
        auto settings = settings_.lock();
        phone = attached(*settings);
        if (!phone)
            return 0;
        status = settings->status();
    }
    // A phone that just appeared answers once the thread has walked its drives.
    auto figures = figures_.lock();
    for (const DriveFigure &figure : figures->drives)
        if (figure.phone != phone)
            return 0;
    return status;
}

Result<std::vector<std::uint8_t>> DirectoryStore::record(std::int32_t seem, std::int32_t record)
{
    if (seem < 0 || record < 0)
        return Result<std::vector<std::uint8_t>>::failure(EASYMOTO_E_NOT_FOUND);
    auto settings = settings_.lock();
    if (!attached(*settings))
        return Result<std::vector<std::uint8_t>>::failure(EASYMOTO_E_NO_PHONE);
    return settings->record(seem, record);
}

Result<DriveSpace> DirectoryStore::space(std::string_view drive)
{
    const auto index = driveIndex(drive);
    if (!index)
        return Result<DriveSpace>::failure(EASYMOTO_E_NOT_FOUND);
    std::optional<FileId> phone;
    Result<std::int64_t> capacity;
    {
        auto settings = settings_.lock();
        phone = attached(*settings);
        if (!phone)
            return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
        capacity = settings->capacity(*index);
    }
    if (!capacity.ok())
        return Result<DriveSpace>::failure(capacity.code);
    auto figures = figures_.lock();
    const DriveFigure &figure = figures->drives[*index];
    if (figure.phone != phone)
        return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
    if (!figure.used.ok())
        return Result<DriveSpace>::failure(figure.used.code);
    return {EASYMOTO_OK, DriveSpace{capacity.value, figure.used.value}};
}

std::int32_t DirectoryStore::removeFile(const PhonePath &path)
{
    const UniqueFd root = openDirectory(dir_);
    if (!root)
        return EASYMOTO_E_NO_PHONE;
    auto folder = openFolder(root.get(), path.area.empty() ? SystemFolder : path.area);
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
            ++figure.changes;
            // Its last name: gone from storage. Another name keeps it there,
            // perhaps on this drive; the walk that follows tells.
            if (file.st_nlink == 1 && figure.used.ok())
                figure.used.value -= static_cast<std::int64_t>(file.st_size);
        }
    }
    wake(); // a walk to make, whether or not a watch saw the deletion
    return EASYMOTO_OK;
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::list(const char *folderName, bool nested)
{
    const UniqueFd root = openDirectory(dir_);
    struct stat seem = {};
    if (!root || ::fstatat(root.get(), RecordFolder, &seem, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seem.st_mode))
        return Result<std::vector<Entry>>::failure(EASYMOTO_E_NO_PHONE);
    auto top = openFolder(root.get(), folderName);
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
