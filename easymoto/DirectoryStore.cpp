// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryStore.h"

#include "DirectoryLayout.h"
#include "FolderListing.h"
#include "SafeOpen.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

// How often the thread looks again while a setting's watch is missing.
constexpr std::chrono::seconds SettingsRetry{2};

} // namespace

DirectoryStore::DirectoryStore(std::filesystem::path dir)
    : dir_(std::move(dir))
    , settings_(dir_)
    , settingsDescriptor_(settings_.lock()->descriptor())
    , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , tree_(dir_, deletions_)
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

bool DirectoryStore::settle(std::chrono::milliseconds limit)
{
    std::uint64_t ticket = 0;
    {
        auto figures = figures_.lock();
        ticket = ++figures->settleAsked;
    }
    wake();
    return figures_.waitFor(limit, [ticket](const Figures &figures) { return figures.settleDone >= ticket; });
}

void DirectoryStore::run()
{
    while (!stopping_) {
        // The wake-ups first, then what was asked: a settle asked after this
        // read wakes us again. Asked before the events are read: every change
        // made before the asking is in them.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        const std::uint64_t asked = figures_.lock()->settleAsked;

        std::optional<FileId> phone;
        bool recount = false;
        bool unwatched = false;
        {
            auto settings = settings_.lock();
            settings->refresh();
            phone = settings->root();
            recount = settings->takeRecount();
            unwatched = settings->unwatched();
        }
        try {
            if (!phone) {
                tree_.clear(); // the last figures stand for the phone's return
            } else if (recount || tree_.needsCount() || tree_.counted() != phone) {
                const UniqueFd root = openDirectory(dir_);
                struct stat info = {};
                if (root && ::fstat(root.get(), &info) == 0 && FileId::of(info) == *phone)
                    tree_.count(root.get(), *phone);
                else
                    tree_.clear(); // going as we look: its event follows
            }
            tree_.catchUp();
        } catch (const std::bad_alloc &) {
            tree_.clear(); // counted again at the next event
        }
        if (tree_.needsCount())
            continue; // never published: a count follows at once
        publish(asked);
        sleep(unwatched);
    }
}

void DirectoryStore::publish(std::uint64_t settleAsked)
{
    {
        auto figures = figures_.lock();
        if (const auto phone = tree_.counted()) {
            figures->phone = phone;
            for (std::size_t i = 0; i < Drives.size(); ++i)
                figures->used[i] = tree_.used(i);
            // Deletions the count still holds come off it; the others are done with.
            std::erase_if(figures->deletions, [&](const Deletion &deletion) {
                const auto size = tree_.countedBefore(deletion.folder, deletion.file, deletion.number);
                if (size && figures->used[deletion.drive].ok())
                    figures->used[deletion.drive].value -= *size;
                return !size;
            });
        }
        figures->settleDone = std::max(figures->settleDone, settleAsked);
    }
    figures_.notifyAll();
    auto onChange = onChange_.lock();
    if (*onChange)
        (*onChange)();
}

void DirectoryStore::sleep(bool settingsUnwatched)
{
    std::vector<pollfd> waiting{{wake_.get(), POLLIN, 0}};
    for (const int fd : {settingsDescriptor_, tree_.descriptor()})
        if (fd >= 0)
            waiting.push_back({fd, POLLIN, 0});
    std::optional<DriveTree::Clock::time_point> until = tree_.retryAt();
    if (settingsUnwatched || settingsDescriptor_ < 0) {
        const auto retry = DriveTree::Clock::now() + SettingsRetry;
        until = until ? std::min(*until, retry) : retry;
    }
    int timeout = -1;
    if (until) {
        // Rounded up, so that the deadline has passed when we wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - DriveTree::Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 600000));
    }
    while (::poll(waiting.data(), waiting.size(), timeout) < 0 && errno == EINTR) {}
}

std::optional<FileId> DirectoryStore::attached(DirectorySettings &settings)
{
    if (settings.refresh())
        wake(); // a count for the thread to make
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
    // A phone that just appeared answers once the thread has counted its drives.
    if (figures_.lock()->phone != phone)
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
    const auto found = std::find(Drives.begin(), Drives.end(), drive);
    if (found == Drives.end())
        return Result<DriveSpace>::failure(EASYMOTO_E_NOT_FOUND);
    const auto index = static_cast<std::size_t>(found - Drives.begin());
    std::optional<FileId> phone;
    Result<std::int64_t> capacity;
    {
        auto settings = settings_.lock();
        phone = attached(*settings);
        if (!phone)
            return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
        capacity = settings->capacity(index);
    }
    if (!capacity.ok())
        return Result<DriveSpace>::failure(capacity.code);
    auto figures = figures_.lock();
    if (figures->phone != phone)
        return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
    const auto &used = figures->used[index];
    if (!used.ok())
        return Result<DriveSpace>::failure(used.code);
    return {EASYMOTO_OK, DriveSpace{capacity.value, used.value}};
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
    struct stat file = {};
    struct stat where = {};
    if (::fstatat(folder.value.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (!S_ISREG(file.st_mode))
        return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
    if (::fstat(folder.value.get(), &where) != 0)
        return EASYMOTO_E_IO;
    const auto drive = std::find(Drives.begin(), Drives.end(), path.area);

    // Under the figures' lock, so that a publication comes wholly before the
    // unlink or after its note.
    auto figures = figures_.lock();
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder.value.get(), name.c_str(), 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    // A file with other names stays on the phone: the thread reads its folder again.
    if (drive == Drives.end() || file.st_nlink != 1)
        return EASYMOTO_OK;
    const auto index = static_cast<std::size_t>(drive - Drives.begin());
    // Numbered after the unlink: a folder's reading that begins later cannot see the file.
    const std::uint64_t number = deletions_.fetch_add(1) + 1;
    if (figures->used[index].ok())
        figures->used[index].value -= static_cast<std::int64_t>(file.st_size);
    figures->deletions.push_back({index, FileId::of(where), file.st_ino, number});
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

    Result<std::vector<Entry>> result;
    // Folders still to read: their parent, kept open until they are, their
    // name and the prefix of their files' names.
    struct Pending {
        std::shared_ptr<const UniqueFd> parent;
        std::string name;
        std::string prefix;
    };
    std::vector<Pending> folders;
    auto first = std::make_shared<const UniqueFd>(std::move(top.value));
    folders.push_back({nullptr, {}, {}}); // the top folder, open already
    while (!folders.empty()) {
        Pending pending = std::move(folders.back());
        folders.pop_back();
        std::shared_ptr<const UniqueFd> folder = std::move(first);
        if (pending.parent) {
            auto opened = openFolder(pending.parent->get(), pending.name);
            pending.parent.reset();
            if (opened.code == EASYMOTO_E_NOT_FOUND)
                continue; // removed while we looked
            if (!opened.ok())
                return Result<std::vector<Entry>>::failure(EASYMOTO_E_IO);
            folder = std::make_shared<const UniqueFd>(std::move(opened.value));
        }
        bool faulty = false;
        const bool read = forEachEntry(folder->get(), [&](std::string_view name, unsigned char, ino_t) {
            std::string each(name);
            struct stat info = {};
            if (::fstatat(folder->get(), each.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                faulty = faulty || errno != ENOENT; // removed while we looked: fine
                return;
            }
            if (S_ISREG(info.st_mode))
                result.value.push_back({pending.prefix + each, static_cast<std::int64_t>(info.st_size)});
            else if (S_ISDIR(info.st_mode) && nested)
                folders.push_back({folder, each, pending.prefix + each + '/'});
        });
        if (!read || faulty)
            return Result<std::vector<Entry>>::failure(EASYMOTO_E_IO);
    }
    std::sort(result.value.begin(), result.value.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    return result;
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
