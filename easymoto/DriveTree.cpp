// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveWatch.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

// Anything that can change the sizes of the files right inside a folder, or
// the folder itself.
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// After a watch could not be added, count again this long after.
constexpr std::chrono::seconds RetryInterval{2};
// Files named by events between two reads of a folder, beyond which it is
// read whole.
constexpr std::size_t MaxNamed = 4096;
// Rounds of reading again, at the end of a count, the folders that deletions
// through the library cut short; deletions go on at most as fast as the
// caller makes them, so a few rounds settle them.
constexpr int MaxSettlingPasses = 8;

struct Subfolder {
    std::string name;
    dev_t device;
    ino_t inode;
};

} // namespace

DriveWatch::DriveWatch(std::filesystem::path dir)
    : dir_(std::move(dir))
{}

void DriveWatch::add(Drive &drive, std::int64_t delta)
{
    if (drive.rebuilding)
        drive.fresh += delta;
    else
        drive.used += delta;
}

std::optional<DriveWatch::Clock::time_point> DriveWatch::retryAt() const
{
    const std::lock_guard lock(mutex_);
    return retryAt_;
}

bool DriveWatch::counted() const
{
    const std::lock_guard lock(mutex_);
    return std::none_of(drives_.begin(), drives_.end(),
                        [](const Drive &drive) { return drive.code == EASYMOTO_E_NO_PHONE; });
}

Result<std::int64_t> DriveWatch::used(std::size_t drive) const
{
    const std::lock_guard lock(mutex_);
    const Drive &state = drives_[drive];
    if (state.code != EASYMOTO_OK)
        return Result<std::int64_t>::failure(state.code);
    return {EASYMOTO_OK, state.used};
}

std::int32_t DriveWatch::remove(int folder, const std::string &name, std::int64_t size)
{
    struct stat where {};
    const bool known = ::fstat(folder, &where) == 0;
    // The unlink under the lock: a re-read of the folder either started
    // after it and sees the file gone, or started before and is thrown away.
    const std::lock_guard lock(mutex_);
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    const auto found = known ? byInode_.find({where.st_dev, where.st_ino}) : byInode_.end();
    if (found == byInode_.end())
        return EASYMOTO_OK; // a folder not counted yet: its count will not have the file
    Folder &counted = folders_.at(found->second);
    counted.bytes -= size;
    ++counted.deletions;
    Drive &drive = drives_[counted.drive];
    // Shown at once, even while a rebuild replaces the figure.
    drive.used -= size;
    if (drive.rebuilding)
        drive.fresh -= size;
    return EASYMOTO_OK;
}

void DriveWatch::rebuild(bool attached)
{
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    byWatch_.clear();
    dirty_.clear();
    needsRebuild_ = false;
    {
        const std::lock_guard lock(mutex_);
        folders_.clear();
        byInode_.clear();
        retryAt_.reset();
        for (Drive &drive : drives_) {
            drive.rebuilding = attached;
            drive.fresh = 0;
        }
    }
    if (!inotify_) {
        const std::lock_guard lock(mutex_);
        retryAt_ = Clock::now() + RetryInterval;
    }

    const UniqueFd root = attached ? openDirectory(dir_) : UniqueFd();
    std::array<std::int32_t, Drives.size()> codes{};
    for (std::size_t i = 0; i < drives_.size() && root; ++i) {
        auto folder = openFolder(root.get(), std::string(Drives[i]));
        // No folder: an empty drive. A symlink or worse: a fault of the phone.
        codes[i] = folder.ok() || folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_OK : EASYMOTO_E_IO;
        if (folder.ok())
            addFolder(root.get(), std::string(Drives[i]), -1, i, 0);
    }
    // A folder whose reading a deletion through the library cut short is not
    // in the count yet, nor are the folders inside it: read them before the
    // count replaces the figure. What is still left goes to catchUp.
    for (int pass = 0; root && pass < MaxSettlingPasses && !needsRebuild_ && !dirty_.empty(); ++pass) {
        for (const int id : std::exchange(dirty_, {}))
            if (folders_.contains(id))
                rescan(id);
    }
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        Drive &drive = drives_[i];
        drive.rebuilding = false;
        if (!root)
            continue; // unplugged: the last figure stands for the return
        drive.code = codes[i];
        drive.used = drive.fresh;
    }
}

void DriveWatch::addFolder(int parentFd, const std::string &name, int parent, std::size_t drive, int depth)
{
    auto opened = openFolder(parentFd, name);
    if (!opened.ok())
        return; // gone or swapped since: the parent's events tell
    const int fd = opened.value.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    // Watched before it is read, so that no change falls between.
    int watch = inotify_ ? watchFolder(inotify_.get(), fd, FolderEvents) : -1;
    if (watch >= 0) {
        if (const auto seen = byWatch_.find(watch); seen != byWatch_.end()) {
            // A folder inside itself (a bind mount): counted once, where first met.
            for (int at = parent; at >= 0; at = folders_.at(at).parent)
                if (at == seen->second)
                    return;
            // The same folder under an old name: moved. Forget the old place.
            removeTree(seen->second);
            watch = watchFolder(inotify_.get(), fd, FolderEvents);
        }
    }
    const int id = nextId_++;
    {
        const std::lock_guard lock(mutex_);
        if (watch < 0)
            retryAt_ = Clock::now() + RetryInterval;
        Folder folder;
        folder.parent = parent;
        folder.drive = drive;
        folder.depth = depth;
        folder.name = name;
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.watch = watch;
        folders_.emplace(id, std::move(folder));
        byInode_[{info.st_dev, info.st_ino}] = id;
        if (parent >= 0)
            folders_.at(parent).children.push_back(id);
    }
    if (watch >= 0)
        byWatch_[watch] = id;
    scan(id, fd);
}

void DriveWatch::removeTree(int id)
{
    std::vector<int> gone{id};
    for (std::size_t i = 0; i < gone.size(); ++i) {
        const auto &children = folders_.at(gone[i]).children;
        gone.insert(gone.end(), children.begin(), children.end());
    }
    const std::lock_guard lock(mutex_);
    if (const int parent = folders_.at(id).parent; parent >= 0) {
        auto &siblings = folders_.at(parent).children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
    for (const int each : gone) {
        const Folder &folder = folders_.at(each);
        add(drives_[folder.drive], -folder.bytes);
        if (folder.watch >= 0) {
            ::inotify_rm_watch(inotify_.get(), folder.watch);
            byWatch_.erase(folder.watch);
        }
        if (const auto found = byInode_.find({folder.device, folder.inode});
            found != byInode_.end() && found->second == each)
            byInode_.erase(found);
        folders_.erase(each);
        dirty_.erase(each);
    }
}

void DriveWatch::noteNamed(int id, std::string_view name)
{
    Folder &folder = folders_.at(id);
    if (folder.lookAtAll || name.empty())
        return;
    if (folder.named.size() >= MaxNamed) {
        folder.named.clear();
        folder.lookAtAll = true;
        return;
    }
    folder.named.emplace(name);
}

void DriveWatch::scan(int id, int fd)
{
    std::uint64_t deletionsBefore = 0;
    int depth = 0;
    {
        const std::lock_guard lock(mutex_);
        deletionsBefore = folders_.at(id).deletions;
        depth = folders_.at(id).depth;
    }
    // Taken before reading: names events bring from now on are for the next read.
    Folder &known = folders_.at(id);
    const auto named = std::exchange(known.named, {});
    const bool lookAtAll = std::exchange(known.lookAtAll, false);
    const auto &before = known.sizes;
    const auto knownSize = [&before](ino_t inode) -> std::optional<std::int64_t> {
        const auto at = std::lower_bound(before.begin(), before.end(), std::pair<ino_t, std::int64_t>{inode, 0},
                                         [](const auto &x, const auto &y) { return x.first < y.first; });
        if (at == before.end() || at->first != inode)
            return std::nullopt;
        return at->second;
    };
    const auto readAgain = [&] {
        const std::lock_guard lock(mutex_);
        Folder &folder = folders_.at(id);
        folder.named.insert(named.begin(), named.end());
        folder.lookAtAll = folder.lookAtAll || lookAtAll;
        dirty_.insert(id);
    };

    // fdopendir owns the descriptor it is given: give it a copy.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return readAgain();
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::fdopendir(copy), &::closedir);
    if (!listing) {
        ::close(copy);
        return readAgain();
    }
    std::int64_t bytes = 0;
    std::vector<std::pair<ino_t, std::int64_t>> sizes;
    std::vector<Subfolder> subfolders;
    while (const dirent *entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // A regular file seen before and named by no event since: its size stands.
        if (entry->d_type == DT_REG && !lookAtAll && !named.contains(name)) {
            if (const auto size = knownSize(entry->d_ino)) {
                bytes += *size;
                sizes.emplace_back(entry->d_ino, *size);
                continue;
            }
        }
        if (entry->d_type != DT_REG && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue; // symlinks and special files count for nothing
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // removed while we looked: its event follows
        if (S_ISREG(info.st_mode)) {
            bytes += static_cast<std::int64_t>(info.st_size);
            sizes.emplace_back(info.st_ino, static_cast<std::int64_t>(info.st_size));
        } else if (S_ISDIR(info.st_mode) && depth < MaxFolderDepth) {
            subfolders.push_back({std::string(name), info.st_dev, info.st_ino});
        }
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end()); // hard links: one inode
    sizes.shrink_to_fit();

    std::vector<int> vanished;
    std::size_t drive = 0;
    {
        const std::lock_guard lock(mutex_);
        Folder &folder = folders_.at(id);
        if (folder.deletions != deletionsBefore) {
            // The library deleted a file here while we read: read again.
            folder.named.insert(named.begin(), named.end());
            folder.lookAtAll = folder.lookAtAll || lookAtAll;
            dirty_.insert(id);
            return;
        }
        add(drives_[folder.drive], bytes - folder.bytes);
        folder.bytes = bytes;
        folder.sizes = std::move(sizes);
        drive = folder.drive;
        for (const int child : folder.children) {
            const Folder &known = folders_.at(child);
            const bool still = std::any_of(subfolders.begin(), subfolders.end(), [&](const Subfolder &sub) {
                return sub.name == known.name && sub.inode == known.inode && sub.device == known.device;
            });
            if (still)
                std::erase_if(subfolders, [&](const Subfolder &sub) { return sub.name == known.name; });
            else
                vanished.push_back(child);
        }
    }
    for (const int child : vanished)
        removeTree(child);
    for (const auto &sub : subfolders)
        addFolder(fd, sub.name, id, drive, depth + 1);
}

void DriveWatch::markParent(int id)
{
    const int parent = folders_.at(id).parent;
    if (parent < 0)
        needsRebuild_ = true; // a drive's own folder went or came
    else
        dirty_.insert(parent);
}

void DriveWatch::rescan(int id)
{
    std::vector<int> chain;
    for (int at = id; at >= 0; at = folders_.at(at).parent)
        chain.push_back(at);
    UniqueFd folder = openDirectory(dir_);
    for (auto at = chain.rbegin(); folder && at != chain.rend(); ++at) {
        auto next = openFolder(folder.get(), folders_.at(*at).name);
        folder = next.ok() ? std::move(next.value) : UniqueFd();
    }
    struct stat info {};
    const Folder &known = folders_.at(id);
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_ino != known.inode || info.st_dev != known.device) {
        // Not where it was: the folder above it is read again and sorts it out.
        markParent(id);
        return;
    }
    scan(id, folder.get());
}

bool DriveWatch::catchUp()
{
    if (!inotify_)
        return false;
    drainEvents(inotify_.get(), [this](int watch, std::uint32_t mask, std::string_view name) {
        if (mask & IN_Q_OVERFLOW) {
            needsRebuild_ = true;
            return;
        }
        const auto found = byWatch_.find(watch);
        if (found == byWatch_.end())
            return; // a watch already given up
        const int id = found->second;
        if (mask & IN_IGNORED) {
            // The folder is gone for good; its place is read again.
            byWatch_.erase(found);
            {
                const std::lock_guard lock(mutex_);
                folders_.at(id).watch = -1;
            }
            markParent(id);
        } else if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            markParent(id);
        } else {
            if (!(mask & IN_ISDIR) && !name.empty())
                noteNamed(id, name);
            dirty_.insert(id);
        }
    });
    while (!needsRebuild_ && !dirty_.empty()) {
        const int id = *dirty_.begin();
        dirty_.erase(dirty_.begin());
        if (folders_.contains(id))
            rescan(id);
    }
    if (const auto retry = retryAt(); retry && Clock::now() >= *retry)
        needsRebuild_ = true;
    return !needsRebuild_;
}

} // namespace easymoto
