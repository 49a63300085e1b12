// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryPhone.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

constexpr const char *RecordFolder = "seem";
constexpr const char *SystemFolder = "system";
constexpr const char *StatusFile = "status";
constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;
// Records asked for and kept; the program asks for three.
constexpr std::size_t MaxKeptRecords = 64;

constexpr std::uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr std::uint32_t ParentEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t ContentEvents = ParentEvents | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;

std::string settingName(std::string_view drive)
{
    return "capacity_" + std::string(drive);
}

// Appends the regular files under folder; symlinks and special files are
// skipped, never followed. False when the folder cannot be read.
bool collectFiles(int folder, const std::string &prefix, int depthLeft, std::vector<DirectoryStore::Entry> &out)
{
    // fdopendir owns the descriptor it is given: give it a copy.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::fdopendir(copy), &::closedir);
    if (!listing) {
        ::close(copy);
        return false;
    }
    while (true) {
        errno = 0;
        const dirent *entry = ::readdir(listing.get());
        if (!entry)
            return errno == 0;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // removed while we looked
                continue;
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            out.push_back({prefix + name, static_cast<std::int64_t>(info.st_size)});
        } else if (S_ISDIR(info.st_mode) && depthLeft > 0) {
            auto sub = openFolder(folder, name);
            if (sub.code == EASYMOTO_E_IO)
                return false;
            if (sub.ok() && !collectFiles(sub.value.get(), prefix + name + '/', depthLeft - 1, out))
                return false;
        }
    }
}

// The phone's directory when it is attached: a directory with a record folder.
UniqueFd openPhone(const std::filesystem::path &dir)
{
    UniqueFd root = openDirectory(dir);
    if (!root)
        return {};
    struct stat info {};
    if (::fstatat(root.get(), RecordFolder, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return root;
}

void writeFile(const std::filesystem::path &path, const char *data, std::int64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(std::size_t{64} * 1024, '\0');
    for (std::int64_t left = size; out && left > 0;) {
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
        out.write(data ? data + (size - left) : zeros.data(), n);
        left -= n;
    }
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path &path, const std::string &text)
{
    writeFile(path, text.data(), static_cast<std::int64_t>(text.size()));
}

} // namespace

std::string recordFileName(std::int32_t seem, std::int32_t record)
{
    char name[40];
    std::snprintf(name, sizeof name, "seem_%04d_%04d.bin", static_cast<int>(seem), static_cast<int>(record));
    return name;
}

DirectoryStore::DirectoryStore(std::filesystem::path dir)
    : dir_(std::move(dir))
    , drives_(dir_)
    , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

void DirectoryStore::catchUpUnlessHandedOver()
{
    bool ours = false;
    {
        const std::lock_guard lock(mutex_);
        ours = !handedOver_;
    }
    if (ours)
        catchUp();
}

void DirectoryStore::handOver()
{
    const std::lock_guard lock(mutex_);
    handedOver_ = true;
}

std::vector<int> DirectoryStore::watchDescriptors()
{
    const std::lock_guard lock(mutex_);
    refresh(); // makes the settings' inotify instance on first use
    std::vector<int> descriptors;
    for (const int fd : {inotify_.get(), wake_.get(), drives_.descriptor()})
        if (fd >= 0)
            descriptors.push_back(fd);
    return descriptors;
}

std::optional<std::chrono::steady_clock::time_point> DirectoryStore::retryAt()
{
    return drives_.retryAt();
}

void DirectoryStore::catchUp()
{
    bool rebuild = false;
    bool attached = false;
    {
        const std::lock_guard lock(mutex_);
        refresh();
        std::uint64_t count = 0;
        while (wake_ && ::read(wake_.get(), &count, sizeof count) > 0) {}
        rebuild = std::exchange(treeStale_, false);
        attached = attached_;
    }
    if (!rebuild)
        rebuild = !drives_.catchUp();
    if (rebuild)
        drives_.rebuild(attached);
}

void DirectoryStore::wakeDriver()
{
    const std::uint64_t one = 1;
    if (handedOver_ && wake_) [[maybe_unused]]
        const auto written = ::write(wake_.get(), &one, sizeof one);
}

void DirectoryStore::refresh()
{
    if (!inotify_) {
        inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        parentStale_ = attachStale_ = true;
    }
    const bool changed = inotify_ &&
        drainEvents(inotify_.get(),
                    [this](int watch, std::uint32_t mask, std::string_view name) { note(watch, mask, name); });
    if (!inotify_) // nothing tells us of changes: look every time, it is cheap
        attachStale_ = statusStale_ = recordsStale_ = true;
    if (parentStale_)
        watchParent();
    if (attachStale_)
        attach();
    if (!inotify_)
        capacityStale_.fill(true);
    // The thread may have work: a phone that appeared needs counting and announcing.
    if (changed)
        wakeDriver();
}

void DirectoryStore::note(int watch, std::uint32_t mask, std::string_view name)
{
    if (mask & IN_Q_OVERFLOW) {
        parentStale_ = attachStale_ = treeStale_ = true;
        return;
    }
    if (watch == parentWatch_ || watch == targetWatch_) {
        if (mask & SelfEvents) {
            parentStale_ = attachStale_ = true;
        } else if (name == (watch == parentWatch_ ? parentName_ : targetName_)) {
            attachStale_ = true;
            // A folder on the way to the phone appeared: watch closer.
            if (watch == parentWatch_ && parentIsAncestor_)
                parentStale_ = true;
        }
    } else if (watch == rootWatch_) {
        if (mask & SelfEvents || name == RecordFolder)
            attachStale_ = true;
        else if (name == StatusFile)
            statusStale_ = true;
        for (std::size_t i = 0; i < Drives.size(); ++i) {
            if (name == settingName(Drives[i]))
                capacityStale_[i] = true;
            else if (name == Drives[i])
                treeStale_ = true;
        }
    } else if (watch == seemWatch_) {
        if (mask & SelfEvents)
            attachStale_ = true;
        recordsStale_ = true;
    }
}

void DirectoryStore::watchParent()
{
    parentStale_ = false;
    if (parentWatch_ >= 0)
        ::inotify_rm_watch(inotify_.get(), parentWatch_);
    parentWatch_ = -1;
    if (!inotify_)
        return;
    std::filesystem::path path = dir_.lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    std::string name = path.filename();
    std::filesystem::path folder = path.parent_path();
    parentIsAncestor_ = false;
    // The nearest folder there is on the way: a phone may appear in a folder
    // that does not exist yet.
    while (true) {
        const std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
        parentWatch_ = ::inotify_add_watch(inotify_.get(), at.c_str(), ParentEvents | IN_ONLYDIR);
        if (parentWatch_ >= 0 || folder.empty() || folder == folder.parent_path())
            break;
        name = folder.filename();
        folder = folder.parent_path();
        parentIsAncestor_ = true;
    }
    parentName_ = name;
}

void DirectoryStore::attach()
{
    attachStale_ = false;
    for (int *watch : {&rootWatch_, &seemWatch_}) {
        if (*watch >= 0)
            ::inotify_rm_watch(inotify_.get(), *watch);
        *watch = -1;
    }
    bool attached = false;
    std::pair<dev_t, ino_t> identity{};
    if (const UniqueFd root = openDirectory(dir_)) {
        // Watched before it is looked at, so that no change falls between.
        rootWatch_ = watchFolder(inotify_.get(), root.get(), ContentEvents);
        const auto seem = openFolder(root.get(), RecordFolder);
        if (seem.ok()) {
            seemWatch_ = watchFolder(inotify_.get(), seem.value.get(), ContentEvents);
            attached = true;
        }
        struct stat info {};
        if (::fstat(root.get(), &info) == 0)
            identity = {info.st_dev, info.st_ino};
    }
    // A phone reached through a symlink is also renamed away and back where it really is.
    struct stat link {};
    std::error_code error;
    if (inotify_ && ::lstat(dir_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const auto real = std::filesystem::canonical(dir_, error);
        if (!error && real.has_parent_path()) {
            if (targetWatch_ >= 0)
                ::inotify_rm_watch(inotify_.get(), targetWatch_);
            targetWatch_ = ::inotify_add_watch(inotify_.get(), real.parent_path().c_str(), ParentEvents | IN_ONLYDIR);
            targetName_ = real.filename();
        }
    }
    if (attached != attached_ || identity != rootIdentity_)
        treeStale_ = true;
    attached_ = attached;
    rootIdentity_ = identity;
    statusStale_ = recordsStale_ = true;
    capacityStale_.fill(true);
}

std::int32_t DirectoryStore::readStatus() const
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return 0;
    const auto text = readSmallFile(root.get(), StatusFile, MaxSettingSize);
    if (text.code == EASYMOTO_E_NOT_FOUND)
        return 1;
    // A setting the phone cannot make sense of: attached, but not answering.
    int status = -1;
    if (!text.ok() || !parseNumber(text.value, status) || status < -1 || status > 1)
        return -1;
    return status;
}

std::int32_t DirectoryStore::status()
{
    catchUpUnlessHandedOver();
    const std::lock_guard lock(mutex_);
    refresh();
    // A phone that just appeared answers once the thread has counted its drives.
    if (!attached_ || !drives_.counted())
        return 0;
    if (statusStale_) {
        status_ = readStatus();
        statusStale_ = false;
    }
    return status_;
}

Result<DirectoryStore::Bytes> DirectoryStore::readRecord(std::int32_t seem, std::int32_t record) const
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return Result<Bytes>::failure(EASYMOTO_E_NO_PHONE);
    const auto folder = openFolder(root.get(), RecordFolder);
    if (!folder.ok())
        return Result<Bytes>::failure(folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NO_PHONE : EASYMOTO_E_IO);
    const auto bytes = readSmallFile(folder.value.get(), recordFileName(seem, record), MaxRecordSize);
    if (!bytes.ok())
        return Result<Bytes>::failure(bytes.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    return {EASYMOTO_OK, Bytes(bytes.value.begin(), bytes.value.end())};
}

Result<std::vector<std::uint8_t>> DirectoryStore::record(std::int32_t seem, std::int32_t record)
{
    if (seem < 0 || record < 0)
        return Result<Bytes>::failure(EASYMOTO_E_NOT_FOUND);
    catchUpUnlessHandedOver();
    const std::lock_guard lock(mutex_);
    refresh();
    if (!attached_)
        return Result<Bytes>::failure(EASYMOTO_E_NO_PHONE);
    if (recordsStale_) {
        records_.clear();
        recordsStale_ = false;
    }
    const std::pair key{seem, record};
    if (const auto kept = records_.find(key); kept != records_.end())
        return kept->second;
    auto bytes = readRecord(seem, record);
    if (bytes.code == EASYMOTO_E_NO_PHONE) // the phone is going: its event follows
        return bytes;
    if (records_.size() >= MaxKeptRecords)
        records_.clear();
    records_.emplace(key, bytes);
    return bytes;
}

std::int32_t DirectoryStore::removeFile(const PhonePath &path)
{
    catchUpUnlessHandedOver();
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return EASYMOTO_E_NO_PHONE;
    auto folder = openFolder(root.get(), path.area.empty() ? SystemFolder : path.area);
    for (std::size_t i = 0; folder.ok() && i + 1 < path.parts.size(); ++i)
        folder = openFolder(folder.value.get(), path.parts[i]);
    if (!folder.ok())
        return folder.code;

    const std::string &name = path.parts.back();
    struct stat info {};
    if (::fstatat(folder.value.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (!S_ISREG(info.st_mode))
        return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
    if (!path.area.empty())        // the size known before the unlink leaves the figure at once
        return drives_.remove(folder.value.get(), name, static_cast<std::int64_t>(info.st_size));
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder.value.get(), name.c_str(), 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    return EASYMOTO_OK;
}

Result<std::int64_t> DirectoryStore::readCapacity(std::size_t drive) const
{
    const UniqueFd root = openDirectory(dir_);
    if (!root)
        return Result<std::int64_t>::failure(EASYMOTO_E_NO_PHONE);
    std::int64_t capacity = 0;
    const auto setting = readSmallFile(root.get(), settingName(Drives[drive]), MaxSettingSize);
    if (!setting.ok() || !parseNumber(setting.value, capacity) || capacity < 0)
        return Result<std::int64_t>::failure(EASYMOTO_E_IO);
    return {EASYMOTO_OK, capacity};
}

Result<DriveSpace> DirectoryStore::space(std::string_view drive)
{
    const auto found = std::find(Drives.begin(), Drives.end(), drive);
    if (found == Drives.end())
        return Result<DriveSpace>::failure(EASYMOTO_E_NOT_FOUND);
    const auto index = static_cast<std::size_t>(found - Drives.begin());
    catchUpUnlessHandedOver();
    DriveSpace space;
    {
        const std::lock_guard lock(mutex_);
        refresh();
        if (!attached_)
            return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
        if (capacityStale_[index]) {
            capacity_[index] = readCapacity(index);
            capacityStale_[index] = capacity_[index].code == EASYMOTO_E_NO_PHONE;
        }
        if (!capacity_[index].ok())
            return Result<DriveSpace>::failure(capacity_[index].code);
        space.capacity = capacity_[index].value;
    }
    const auto used = drives_.used(index);
    if (!used.ok())
        return Result<DriveSpace>::failure(used.code);
    space.used = used.value;
    return {EASYMOTO_OK, space};
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::list(const char *folderName, int maxDepth)
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return Result<std::vector<Entry>>::failure(EASYMOTO_E_NO_PHONE);
    const auto folder = openFolder(root.get(), folderName);
    if (folder.code == EASYMOTO_E_NOT_FOUND)
        return {};
    Result<std::vector<Entry>> result;
    if (!folder.ok() || !collectFiles(folder.value.get(), {}, maxDepth, result.value))
        return Result<std::vector<Entry>>::failure(folder.ok() ? EASYMOTO_E_IO : folder.code);
    std::sort(result.value.begin(), result.value.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    return result;
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::driveFiles(std::string_view drive)
{
    return list(std::string(drive).c_str(), MaxFolderDepth);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::systemFiles()
{
    return list(SystemFolder, 0);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::recordFiles()
{
    return list(RecordFolder, 0);
}

void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(fs::symlink_status(dir)) && !(fs::is_directory(dir) && fs::is_empty(dir, error)))
        throw std::runtime_error(dir.string() + " exists and is not an empty directory");

    const auto makeFolder = [](const fs::path &folder) {
        std::error_code failure;
        fs::create_directories(folder, failure);
        if (failure)
            throw std::runtime_error("cannot create " + folder.string() + ": " + failure.message());
    };
    makeFolder(dir / RecordFolder);
    makeFolder(dir / SystemFolder);

    for (const auto &[key, bytes] : contents.records)
        writeFile(dir / RecordFolder / recordFileName(key.first, key.second),
                  reinterpret_cast<const char *>(bytes.data()), static_cast<std::int64_t>(bytes.size()));
    for (const auto &[drive, content] : contents.drives) {
        makeFolder(dir / drive);
        writeText(dir / settingName(drive), std::to_string(content.capacity) + '\n');
        for (const auto &[name, size] : content.files) {
            makeFolder((dir / drive / name).parent_path());
            writeFile(dir / drive / name, nullptr, size);
        }
    }
    for (const auto &[name, size] : contents.systemFiles)
        writeFile(dir / SystemFolder / name, nullptr, size);
    writeText(dir / StatusFile, std::to_string(contents.status) + '\n');
}

} // namespace easymoto
