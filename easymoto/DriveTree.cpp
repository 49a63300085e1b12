// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTree.h"

#include "FolderListing.h"
#include "Inotify.h"
#include "SafeOpen.h"
#include "TestHooks.h"

#include <algorithm>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace easymoto {

namespace {

// Anything that can change the sizes of the files right inside a folder, or
// the folder itself.
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// After a folder could not be watched or read, count again this long after.
constexpr std::chrono::seconds RetryInterval{2};
// Files named by events between two readings of a folder, beyond which it is
// read whole.
constexpr std::size_t MaxNamed = 4096;

struct Subfolder {
    std::string name;
    FileId id;
};

} // namespace

DriveTree::DriveTree(std::filesystem::path dir, const std::atomic<std::uint64_t> &deletions)
    : dir_(std::move(dir))
    , deletions_(deletions)
{}

void DriveTree::clear()
{
    inotify_ = UniqueFd();
    counted_.reset();
    needsCount_ = false;
    retryAt_.reset();
    folders_.clear();
    byWatch_.clear();
    byId_.clear();
    dirty_.clear();
    drives_ = {};
}

void DriveTree::retryLater()
{
    if (!retryAt_)
        retryAt_ = Clock::now() + RetryInterval;
}

void DriveTree::count(int root, FileId identity)
{
    clear();
    counted_ = identity;
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_)
        retryLater();
    counting_ = true;
    for (std::size_t i = 0; i < Drives.size(); ++i) {
        auto folder = openFolder(root, std::string(Drives[i]));
        struct stat info = {};
        // No folder: an empty drive. A symlink or worse: a fault of the phone.
        if (!folder.ok() || ::fstat(folder.value.get(), &info) != 0) {
            drives_[i].code = folder.ok() || folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_OK : EASYMOTO_E_IO;
            continue;
        }
        readFrom(addFolder(-1, i, std::string(Drives[i]), FileId::of(info)), std::move(folder.value));
    }
    counting_ = false;
}

int DriveTree::addFolder(int parent, std::size_t drive, std::string name, FileId id)
{
    const int key = nextId_++;
    Folder &folder = folders_[key];
    folder.parent = parent;
    folder.drive = drive;
    folder.name = std::move(name);
    folder.id = id;
    byId_[id] = key;
    if (parent >= 0)
        folders_.at(parent).children.push_back(key);
    return key;
}

void DriveTree::watch(Folder &folder, int fd)
{
    folder.watch = inotify_ ? watchFolder(inotify_.get(), fd, FolderEvents) : -1;
    if (folder.watch < 0)
        retryLater(); // the user's watch limit, most likely
    else
        byWatch_[folder.watch] = byId_.at(folder.id);
}

void DriveTree::readFrom(int id, UniqueFd fd)
{
    // An explicit stack, not recursion: any depth is read, and only the
    // folders on the way down stay open.
    std::vector<Pending> next;
    Folder &first = folders_.at(id);
    if (first.watch < 0)
        watch(first, fd.get());
    readOne(id, std::make_shared<const UniqueFd>(std::move(fd)), next);
    while (!next.empty()) {
        Pending pending = std::move(next.back());
        next.pop_back();
        const auto found = folders_.find(pending.id);
        if (found == folders_.end())
            continue;
        Folder &folder = found->second;
        auto opened = openFolder(pending.parent->get(), folder.name);
        pending.parent.reset();
        struct stat info = {};
        if (!opened.ok() || ::fstat(opened.value.get(), &info) != 0 || FileId::of(info) != folder.id) {
            lost(pending.id); // moved or swapped since its parent was listed
            continue;
        }
        if (folder.watch < 0) // watched before it is read, so that no change falls between
            watch(folder, opened.value.get());
        readOne(pending.id, std::make_shared<const UniqueFd>(std::move(opened.value)), next);
    }
}

void DriveTree::readOne(int id, const std::shared_ptr<const UniqueFd> &fd, std::vector<Pending> &next)
{
    Folder &folder = folders_.at(id);
    // Taken before reading: a deletion numbered after this is not in what we read.
    const std::uint64_t readAt = deletions_.load();
    const auto named = std::exchange(folder.named, {});
    const bool lookAtAll = std::exchange(folder.lookAtAll, false);
    const auto known = [&folder](ino_t inode) -> const FileSize * {
        const auto at = std::lower_bound(folder.files.begin(), folder.files.end(), inode,
                                         [](const FileSize &file, ino_t value) { return file.inode < value; });
        return at != folder.files.end() && at->inode == inode ? &*at : nullptr;
    };

    std::vector<FileSize> files;
    std::vector<FileSize> statted; // files with several names, as just seen
    std::vector<Subfolder> subfolders;
    const bool complete = forEachEntry(fd->get(), [&](std::string_view name, unsigned char type, ino_t inode) {
        // A regular file seen before and named by no event since: its size stands.
        if (type == DT_REG && !lookAtAll && !named.contains(name)) {
            if (const FileSize *file = known(inode)) {
                files.push_back(*file);
                return;
            }
        }
        if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)
            return; // symlinks and special files count for nothing
        struct stat info = {};
        if (::fstatat(fd->get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return; // removed while we looked: its event follows
        const auto size = static_cast<std::int64_t>(info.st_size);
        if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
            files.push_back({info.st_ino, -1});
            statted.push_back({info.st_ino, size});
        } else if (S_ISREG(info.st_mode)) {
            files.push_back({info.st_ino, size});
        } else if (S_ISDIR(info.st_mode)) {
            subfolders.push_back({std::string(name), FileId::of(info)});
        }
    });
    EASYMOTO_HOOK(folderReadHook, folder.name);
    if (!complete) {
        // Kept as it was; read whole at the next count.
        folder.named.insert(named.begin(), named.end());
        folder.lookAtAll = true;
        folder.dirty = true;
        dirty_.erase(id);
        retryLater();
        return;
    }
    folder.readAt = readAt;
    folder.dirty = false;
    dirty_.erase(id);
    applyFiles(folder, std::move(files), statted);

    // The folders it held: still there (perhaps renamed), or gone with all under them.
    for (const int child : std::vector<int>(folder.children)) {
        Folder &known = folders_.at(child);
        const auto same = std::find_if(subfolders.begin(), subfolders.end(),
                                       [&known](const Subfolder &sub) { return sub.id == known.id; });
        if (same == subfolders.end()) {
            removeTree(child);
            continue;
        }
        known.name = same->name;
        subfolders.erase(same);
        if (known.dirty)
            next.push_back({fd, child});
    }
    // New here: read with everything under them. One moved in from
    // elsewhere in the drives is read afresh here, not kept from there.
    for (auto &sub : subfolders) {
        if (const auto elsewhere = byId_.find(sub.id); elsewhere != byId_.end()) {
            if (inside(id, elsewhere->second))
                continue; // a folder inside itself (a bind mount): counted once, where first met
            removeTree(elsewhere->second);
        }
        next.push_back({fd, addFolder(id, folders_.at(id).drive, std::move(sub.name), sub.id)});
    }
}

void DriveTree::applyFiles(Folder &folder, std::vector<FileSize> files, const std::vector<FileSize> &statted)
{
    // One entry per inode: a file with several names in one folder is one file.
    std::sort(files.begin(), files.end(), [](const FileSize &x, const FileSize &y) {
        return x.inode < y.inode || (x.inode == y.inode && x.size < y.size);
    });
    files.erase(std::unique(files.begin(), files.end(),
                            [](const FileSize &x, const FileSize &y) { return x.inode == y.inode; }),
                files.end());
    files.shrink_to_fit();

    Drive &drive = drives_[folder.drive];
    for (const auto &[inode, size] : statted) {
        const auto [at, added] = drive.linked.try_emplace(FileId{folder.id.device, inode});
        at->second.size = size;
        // Its other names may be counted as lone files in folders not read
        // since it got them: only a count sorts that out.
        if (added && !counting_)
            needsCount_ = true;
    }
    for (const FileSize &file : files)
        if (file.size < 0)
            ++drive.linked[FileId{folder.id.device, file.inode}].names;
    for (const FileSize &file : folder.files) {
        if (file.size >= 0)
            continue;
        const auto at = drive.linked.find(FileId{folder.id.device, file.inode});
        if (at != drive.linked.end() && --at->second.names <= 0)
            drive.linked.erase(at);
    }
    std::int64_t bytes = 0;
    for (const FileSize &file : files)
        bytes += std::max<std::int64_t>(file.size, 0);
    drive.single += bytes - folder.bytes;
    folder.bytes = bytes;
    folder.files = std::move(files);
}

bool DriveTree::inside(int id, int ancestor) const
{
    for (int at = id; at >= 0; at = folders_.at(at).parent)
        if (at == ancestor)
            return true;
    return false;
}

void DriveTree::removeTree(int id)
{
    if (const int parent = folders_.at(id).parent; parent >= 0)
        std::erase(folders_.at(parent).children, id);
    std::vector<int> gone{id};
    while (!gone.empty()) {
        const int each = gone.back();
        gone.pop_back();
        for (const int child : folders_.at(each).children)
            gone.push_back(child);
        forget(each);
    }
}

void DriveTree::forget(int id)
{
    Folder &folder = folders_.at(id);
    applyFiles(folder, {}, {});
    if (folder.watch >= 0) {
        ::inotify_rm_watch(inotify_.get(), folder.watch);
        byWatch_.erase(folder.watch);
    }
    if (const auto found = byId_.find(folder.id); found != byId_.end() && found->second == id)
        byId_.erase(found);
    dirty_.erase(id);
    folders_.erase(id);
}

void DriveTree::markDirty(int id)
{
    folders_.at(id).dirty = true;
    dirty_.insert(id);
}

void DriveTree::lost(int id)
{
    // It stays dirty until a reading finds it again, wherever it went.
    folders_.at(id).dirty = true;
    dirty_.erase(id);
    if (const int parent = folders_.at(id).parent; parent >= 0)
        markDirty(parent);
    else
        needsCount_ = true; // a drive's own folder went or came
}

UniqueFd DriveTree::openByPath(int id) const
{
    std::vector<int> chain;
    for (int at = id; at >= 0; at = folders_.at(at).parent)
        chain.push_back(at);
    UniqueFd folder = openDirectory(dir_);
    for (auto at = chain.rbegin(); folder && at != chain.rend(); ++at) {
        auto next = openFolder(folder.get(), folders_.at(*at).name);
        folder = next.ok() ? std::move(next.value) : UniqueFd();
    }
    struct stat info = {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || FileId::of(info) != folders_.at(id).id)
        return {};
    return folder;
}

void DriveTree::catchUp()
{
    if (!counted_)
        return;
    if (inotify_) {
        drainEvents(inotify_.get(), [this](int watch, std::uint32_t mask, std::string_view name) {
            if (mask & IN_Q_OVERFLOW) {
                needsCount_ = true; // events were lost, wherever they were
                return;
            }
            const auto found = byWatch_.find(watch);
            if (found == byWatch_.end())
                return; // a watch already given up
            const int id = found->second;
            Folder &folder = folders_.at(id);
            if (mask & IN_IGNORED) {
                byWatch_.erase(found);
                folder.watch = -1;
                lost(id);
            } else if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                lost(id);
            } else {
                if (!(mask & IN_ISDIR) && !name.empty() && !folder.lookAtAll) {
                    if (folder.named.size() >= MaxNamed) {
                        folder.named.clear();
                        folder.lookAtAll = true;
                    } else {
                        folder.named.emplace(name);
                    }
                }
                markDirty(id);
            }
        });
    }
    if (retryAt_ && Clock::now() >= *retryAt_)
        needsCount_ = true;
    // Each folder in turn, parents first. One that is not where it was stays
    // dirty and sends its parent to be read, which finds it wherever it went
    // within the drive, or drops it; a drive's own folder gone means a count.
    while (!needsCount_ && !dirty_.empty()) {
        const int id = *dirty_.begin();
        if (UniqueFd folder = openByPath(id))
            readFrom(id, std::move(folder));
        else
            lost(id);
    }
}

Result<std::int64_t> DriveTree::used(std::size_t drive) const
{
    const Drive &state = drives_[drive];
    if (state.code != EASYMOTO_OK)
        return Result<std::int64_t>::failure(state.code);
    std::int64_t used = state.single;
    for (const auto &[id, file] : state.linked)
        used += file.size;
    return {EASYMOTO_OK, used};
}

std::optional<std::int64_t> DriveTree::countedBefore(FileId folder, ino_t file, std::uint64_t deletion) const
{
    const auto found = byId_.find(folder);
    if (found == byId_.end())
        return std::nullopt;
    const Folder &held = folders_.at(found->second);
    if (held.readAt >= deletion)
        return std::nullopt;
    const auto at = std::lower_bound(held.files.begin(), held.files.end(), file,
                                     [](const FileSize &each, ino_t value) { return each.inode < value; });
    if (at == held.files.end() || at->inode != file)
        return std::nullopt;
    if (at->size >= 0)
        return at->size;
    const auto &linked = drives_[held.drive].linked;
    const auto same = linked.find(FileId{folder.device, file});
    return same == linked.end() ? std::nullopt : std::optional<std::int64_t>(same->second.size);
}

} // namespace easymoto
