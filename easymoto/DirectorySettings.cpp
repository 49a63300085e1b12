// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectorySettings.h"

#include "DirectoryLayout.h"
#include "Inotify.h"
#include "ParseNumber.h"
#include "SafeOpen.h"
#include "TestHooks.h"

#include <system_error>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace easymoto {

namespace {

constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;
// Records asked for and kept; the program asks for three.
constexpr std::size_t MaxKeptRecords = 64;

constexpr std::uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr std::uint32_t ParentEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t ContentEvents = ParentEvents | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;

// The phone's directory when it is attached: a directory with a record folder.
UniqueFd openPhone(const std::filesystem::path &dir)
{
    UniqueFd root = openDirectory(dir);
    if (!root)
        return {};
    struct stat info = {};
    if (::fstatat(root.get(), RecordFolder, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return root;
}

} // namespace

DirectorySettings::DirectorySettings(std::filesystem::path dir)
    : dir_(std::move(dir))
    , inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{}

bool DirectorySettings::refresh()
{
    if (inotify_)
        drainEvents(inotify_.get(),
                    [this](int watch, std::uint32_t mask, std::string_view name) { note(watch, mask, name); });
    // Nothing would tell of changes where a watch is missing: look every
    // time, it is cheap, and try to watch again.
    if (unwatched_ || !inotify_)
        parentStale_ = attachStale_ = true;
    while (parentStale_)
        watchParent();
    if (attachStale_)
        attach();
    return recount_;
}

void DirectorySettings::note(int watch, std::uint32_t mask, std::string_view name)
{
    if (mask & IN_Q_OVERFLOW) {
        parentStale_ = attachStale_ = recount_ = true;
        return;
    }
    if (watch == parentWatch_ || watch == targetWatch_) {
        if (mask & SelfEvents) {
            parentStale_ = attachStale_ = true;
        } else if (name == (watch == parentWatch_ ? parentName_ : targetName_)) {
            // The phone itself came, went, or was renamed away and back:
            // whatever happened inside it meanwhile is read afresh.
            attachStale_ = recount_ = true;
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
                recount_ = true;
        }
    } else if (watch == seemWatch_) {
        if (mask & SelfEvents)
            attachStale_ = true;
        recordsStale_ = true;
    }
}

void DirectorySettings::watchParent()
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
        if (parentWatch_ >= 0 || errno == ENOSPC || folder.empty() || folder == folder.parent_path())
            break;
        EASYMOTO_HOOK(unwatchedFolderHook, at.string());
        name = folder.filename();
        folder = folder.parent_path();
        parentIsAncestor_ = true;
    }
    parentName_ = name;
    // A folder on the way made between its failed watch and its parent's
    // sent no event: look again, closer.
    struct stat made = {};
    const std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    if (parentWatch_ >= 0 && parentIsAncestor_ && ::lstat((at / name).c_str(), &made) == 0 && S_ISDIR(made.st_mode))
        parentStale_ = attachStale_ = true;
}

void DirectorySettings::attach()
{
    attachStale_ = false;
    for (int *watch : {&rootWatch_, &seemWatch_, &targetWatch_}) {
        if (*watch >= 0)
            ::inotify_rm_watch(inotify_.get(), *watch);
        *watch = -1;
    }
    bool missing = parentWatch_ < 0;
    std::optional<FileId> root;
    if (const UniqueFd dir = openDirectory(dir_)) {
        // Watched before it is looked at, so that no change falls between.
        rootWatch_ = inotify_ ? watchFolder(inotify_.get(), dir.get(), ContentEvents) : -1;
        missing = missing || rootWatch_ < 0;
        const auto seem = openFolder(dir.get(), RecordFolder);
        struct stat info = {};
        if (seem.ok() && ::fstat(dir.get(), &info) == 0) {
            seemWatch_ = inotify_ ? watchFolder(inotify_.get(), seem.value.get(), ContentEvents) : -1;
            missing = missing || seemWatch_ < 0;
            root = FileId::of(info);
        }
    }
    // A phone reached through a symlink is also renamed away and back where it really is.
    struct stat link = {};
    std::error_code error;
    if (inotify_ && ::lstat(dir_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const auto real = std::filesystem::canonical(dir_, error);
        if (!error && real.has_parent_path()) {
            targetWatch_ = ::inotify_add_watch(inotify_.get(), real.parent_path().c_str(), ParentEvents | IN_ONLYDIR);
            targetName_ = real.filename();
            missing = missing || targetWatch_ < 0;
        }
    }
    unwatched_ = missing;
    if (root != root_)
        recount_ = true;
    root_ = root;
    statusStale_ = recordsStale_ = true;
    capacityStale_.fill(true);
}

std::int32_t DirectorySettings::readStatus() const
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

std::int32_t DirectorySettings::status()
{
    if (statusStale_) {
        status_ = readStatus();
        statusStale_ = false;
    }
    return status_;
}

Result<DirectorySettings::Bytes> DirectorySettings::readRecord(std::int32_t seem, std::int32_t record) const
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

Result<DirectorySettings::Bytes> DirectorySettings::record(std::int32_t seem, std::int32_t record)
{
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

Result<std::int64_t> DirectorySettings::readCapacity(std::size_t drive) const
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

Result<std::int64_t> DirectorySettings::capacity(std::size_t drive)
{
    if (capacityStale_[drive]) {
        capacity_[drive] = readCapacity(drive);
        capacityStale_[drive] = capacity_[drive].code == EASYMOTO_E_NO_PHONE;
    }
    return capacity_[drive];
}

} // namespace easymoto
