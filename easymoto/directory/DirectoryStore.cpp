// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryStore.h"

#include "DirectoryLayout.h"
#include "PhonePath.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;

// A failure of the moment (no descriptor or memory to spare, a signal), not
// of the phone: the call fails, and nothing is taken for absent or left out.
bool ofTheMoment(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR;
}

// A folder inside parent, never through a symlink: missing, or a file where
// a folder should be, EASYMOTO_E_NOT_FOUND; a symlink EASYMOTO_E_REFUSED.
// One open, and no check before it that the folder could be swapped after.
Result<UniqueFd> openFolder(int parent, const std::string &name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return {EASYMOTO_OK, UniqueFd(fd)};
    const int error = errno;
    if (error != ENOTDIR)
        return Result<UniqueFd>::failure(error == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    // O_DIRECTORY answers a symlink with ENOTDIR too; which it was decides only the answer.
    struct stat info = {};
    const bool link = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    errno = error;
    return Result<UniqueFd>::failure(link ? EASYMOTO_E_REFUSED : EASYMOTO_E_NOT_FOUND);
}

// A regular file of at most limit bytes, never through a symlink (O_NONBLOCK:
// nor a FIFO's hang): missing EASYMOTO_E_NOT_FOUND, unread for the moment
// EASYMOTO_E_IO, anything else EASYMOTO_E_REFUSED.
Result<std::string> readSmallFile(int folder, const std::string &name, std::size_t limit)
{
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info = {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        return Result<std::string>::failure(errno == ENOENT          ? EASYMOTO_E_NOT_FOUND
                                                : ofTheMoment(errno) ? EASYMOTO_E_IO
                                                                     : EASYMOTO_E_REFUSED);
    if (!S_ISREG(info.st_mode))
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);
    // One byte more than allowed, so that a file grown since fstat shows. A
    // regular file reads short only at its end: one read is the whole file.
    std::string bytes(limit + 1, '\0');
    ssize_t n = 0;
    while ((n = ::read(fd.get(), bytes.data(), bytes.size())) < 0 && errno == EINTR) {}
    if (n < 0 || static_cast<std::size_t>(n) > limit)
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);
    bytes.resize(static_cast<std::size_t>(n));
    return {EASYMOTO_OK, std::move(bytes)};
}

UniqueFd openDirectory(const std::filesystem::path &dir)
{
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A whole decimal number and nothing else, blanks around it allowed.
template <typename Int> bool parseNumber(std::string_view text, Int &value)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    text = first == std::string_view::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Sizes of sparse files can add up past what 64 bits hold: a drive that
// full is simply full.
std::int64_t addSizes(std::int64_t sum, std::int64_t size)
{
    std::int64_t total = 0;
    return __builtin_add_overflow(sum, size, &total) ? std::numeric_limits<std::int64_t>::max() : total;
}

// Hands each entry of the open folder but "." and ".." to onEntry(name, type),
// which returns false to stop; 0, or the errno of a failure. Straight from
// the folder's descriptor into the walk's one buffer: no copy, no stream.
template <typename OnEntry> int forEachEntry(int folder, std::vector<char> &buffer, OnEntry &&onEntry)
{
    while (true) {
        const ssize_t n = ::getdents64(folder, buffer.data(), buffer.size());
        if (n <= 0)
            return n == 0 ? 0 : errno;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer.data() + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
                !onEntry(entry->d_name, entry->d_type))
                return 0;
        }
    }
}

// One pass over a folder and, when nested, the folders under it, within the
// phone's limits: the only way the library reads a folder. Depth first, by
// recursion that the name limit bounds (each level adds two bytes or more):
// a descriptor and a frame a level, and the names of the folders still to
// read on the way down, never more than the limit of folders.
class FolderWalk {
public:
    using OnFile = std::function<void(const std::string &folder, const char *name, const struct stat &info)>;
    using OnLeftOut = std::function<void(const std::string &folder)>;
    // Each regular file, with its folder's path below the top ("", "x/y/");
    // each folder that could not be read to its end, which is left out.
    FolderWalk(
        bool nested, OnFile onFile, OnLeftOut onLeftOut = [](const std::string &) {})
        : nested_(nested)
        , onFile_(std::move(onFile))
        , onLeftOut_(std::move(onLeftOut))
    {}

    // The folder open at top, whose phone path is top ("/a/"): EASYMOTO_OK, or
    // EASYMOTO_E_IO at the first entry past a limit (why() says which) or
    // failure of the moment (why() null), never a figure of part of a tree.
    std::int32_t walk(const UniqueFd &top, std::size_t topLength)
    {
        topLength_ = topLength;
        folder(top);
        return code_;
    }
    const char *why() const { return why_; }

private:
    bool stop(const char *why)
    {
        code_ = EASYMOTO_E_IO;
        why_ = why;
        return false;
    }

    bool folder(const UniqueFd &fd)
    {
        struct stat info = {};
        if (::fstat(fd.get(), &info) != 0)
            return stop(nullptr);
        if (!entered_.insert(FileId::of(info)).second)
            return true; // a mount that leads back is read once
        std::vector<std::string> folders;
        const auto below = [&](const char *name) {
            if (++folders_ > DirectoryStore::MaxFolders)
                return stop("holds more folders than a phone's drive can");
            if (nested_)
                folders.emplace_back(name);
            return true;
        };
        bool partly = false;
        const int error = forEachEntry(fd.get(), buffer_, [&](const char *name, unsigned char type) {
            if (++entries_ > DirectoryStore::MaxEntries)
                return stop("holds more entries than a phone's drive can");
            if (topLength_ + path_.size() + std::strlen(name) > MaxPathLength)
                return stop("holds a file or folder whose name on the phone is longer than 255 bytes");
            // The listing's type spares a look at each folder, link and
            // special file; only a file's size, or an unknown type, needs one.
            if (type == DT_DIR)
                return below(name);
            if (type != DT_REG && type != DT_UNKNOWN)
                return true;
            struct stat each = {};
            if (::fstatat(fd.get(), name, &each, AT_SYMLINK_NOFOLLOW) != 0) {
                if (ofTheMoment(errno))
                    return stop(nullptr);
                partly = partly || errno != ENOENT; // gone since listed: fine
            } else if (S_ISREG(each.st_mode)) {
                onFile_(path_, name, each);
            } else if (S_ISDIR(each.st_mode)) {
                return below(name);
            } // symlinks and special files count for nothing
            return true;
        });
        if (code_ != EASYMOTO_OK)
            return false;
        if (ofTheMoment(error))
            return stop(nullptr);
        if (error != 0 || partly)
            onLeftOut_(path_);

        const std::size_t size = path_.size();
        for (const std::string &name : folders) {
            path_.append(name).append("/");
            const auto below = openFolder(fd.get(), name);
            if (below.ok() && !folder(below.value))
                return false;
            if (below.code == EASYMOTO_E_IO && ofTheMoment(errno))
                return stop(nullptr);
            if (below.code == EASYMOTO_E_IO)
                onLeftOut_(path_); // a folder the user cannot open; one gone since, or now a link, was never there
            path_.resize(size);
        }
        return true;
    }

    const bool nested_;
    std::size_t topLength_ = 0;
    std::string path_; // of the folder read, below the top
    OnFile onFile_;
    OnLeftOut onLeftOut_;
    std::size_t entries_ = 0;
    std::size_t folders_ = 0;
    std::set<FileId> entered_;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{32} * 1024);
    std::int32_t code_ = EASYMOTO_OK;
    const char *why_ = nullptr;
};

} // namespace

Result<UniqueFd> DirectoryStore::open(bool command)
{
    UniqueFd root = openDirectory(dir_);
    struct stat info = {};
    struct stat seem = {};
    const bool looked =
        root && ::fstat(root.get(), &info) == 0 && ::fstatat(root.get(), RecordFolder, &seem, AT_SYMLINK_NOFOLLOW) == 0;
    // Out of descriptors or memory, the phone may well be there.
    if (!looked && ofTheMoment(errno))
        return Result<UniqueFd>::failure(EASYMOTO_E_IO);
    if (!looked || !S_ISDIR(seem.st_mode)) {
        gone_ = true;
        return Result<UniqueFd>::failure(EASYMOTO_E_NO_PHONE);
    }
    PhoneId phone = PhoneId::of(root.get(), info);
    const bool another = seen_ && phone != *seen_;
    if (gone_ || another || !seen_) {
        ++arrivals_;
        gone_ = false;
        seen_ = std::move(phone);
    }
    // Not the phone whose status let the command through.
    if (command && another)
        return Result<UniqueFd>::failure(EASYMOTO_E_NO_PHONE);
    return {EASYMOTO_OK, std::move(root)};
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

PhoneStore::Presence DirectoryStore::presence()
{
    const auto root = open(false);
    if (!root.ok())
        return {root.code == EASYMOTO_E_IO ? EASYMOTO_E_IO : 0, arrivals_};
    // No status file: answering; one unread: not known; one the phone
    // cannot make sense of: attached, but not answering.
    const auto text = readSmallFile(root.value.get(), StatusFile, MaxSettingSize);
    if (text.code == EASYMOTO_E_NOT_FOUND || text.code == EASYMOTO_E_IO)
        return {text.code == EASYMOTO_E_IO ? EASYMOTO_E_IO : 1, arrivals_};
    int status = -1;
    if (!text.ok() || !parseNumber(text.value, status) || status < -1 || status > 1)
        status = -1;
    return {status, arrivals_};
}

Result<std::vector<std::uint8_t>> DirectoryStore::record(std::int32_t seem, std::int32_t record)
{
    using Bytes = std::vector<std::uint8_t>;
    if (seem < 0 || record < 0)
        return Result<Bytes>::failure(EASYMOTO_E_NOT_FOUND);
    const auto root = open(true);
    const auto folder = root.ok() ? openFolder(root.value.get(), RecordFolder) : Result<UniqueFd>::failure(root.code);
    if (!folder.ok())
        return Result<Bytes>::failure(folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NO_PHONE : folder.code);
    const auto bytes = readSmallFile(folder.value.get(), recordFileName(seem, record), MaxRecordSize);
    if (!bytes.ok())
        return Result<Bytes>::failure(bytes.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    return {EASYMOTO_OK, Bytes(bytes.value.begin(), bytes.value.end())};
}

Result<DriveSpace> DirectoryStore::space(std::string_view drive)
{
    const auto index = static_cast<std::size_t>(std::find(Drives.begin(), Drives.end(), drive) - Drives.begin());
    if (index == Drives.size())
        return Result<DriveSpace>::failure(EASYMOTO_E_NOT_FOUND);
    const auto root = open(true);
    if (!root.ok())
        return Result<DriveSpace>::failure(root.code);
    const auto setting = readSmallFile(root.value.get(), settingName(drive), MaxSettingSize);
    DriveSpace space;
    if (!setting.ok() || !parseNumber(setting.value, space.capacity) || space.capacity < 0)
        return Result<DriveSpace>::failure(EASYMOTO_E_IO);
    const auto top = openFolder(root.value.get(), std::string(drive));
    if (top.code == EASYMOTO_E_NOT_FOUND)
        return {EASYMOTO_OK, space}; // no folder: an empty drive
    if (!top.ok())
        return Result<DriveSpace>::failure(EASYMOTO_E_IO);

    std::set<FileId> linked; // a file with several names counts once
    FolderWalk count(true, [&](const std::string &, const char *, const struct stat &info) {
        if (info.st_nlink == 1 || linked.insert(FileId::of(info)).second)
            space.used = addSizes(space.used, static_cast<std::int64_t>(info.st_size));
    });
    if (count.walk(top.value, drive.size() + 2) != EASYMOTO_OK) {
        // Said once, as the phone's path is: a fault of the phone, not a slow call.
        if (count.why() && !std::exchange(said_[index], true))
            std::fprintf(stderr,
                         "libEasyMoto: drive %s of the phone at %s %s; its free space is an I/O error until it is "
                         "within a phone's limits (%zu entries, %zu of them folders, names of %zu bytes)\n",
                         std::string(drive).c_str(), dir_.c_str(), count.why(), MaxEntries, MaxFolders, MaxPathLength);
        return Result<DriveSpace>::failure(EASYMOTO_E_IO);
    }
    said_[index] = false;
    return {EASYMOTO_OK, space};
}

std::int32_t DirectoryStore::removeFile(const PhonePath &path)
{
    const auto root = open(true);
    if (!root.ok())
        return root.code;
    auto folder = openFolder(root.value.get(), path.area.empty() ? SystemFolder : path.area);
    for (std::size_t i = 0; folder.ok() && i + 1 < path.parts.size(); ++i)
        folder = openFolder(folder.value.get(), path.parts[i]);
    if (!folder.ok())
        return folder.code;
    const char *name = path.parts.back().c_str();
    struct stat file = {};
    if (::fstatat(folder.value.get(), name, &file, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (!S_ISREG(file.st_mode))
        return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder.value.get(), name, 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    return EASYMOTO_OK;
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::files(const std::string &folder, bool nested)
{
    using Entries = std::vector<Entry>;
    const auto root = open(false);
    const auto top = root.ok() ? openFolder(root.value.get(), folder) : Result<UniqueFd>::failure(root.code);
    if (top.code == EASYMOTO_E_NOT_FOUND)
        return {};
    if (!top.ok())
        return Result<Entries>::failure(top.code);
    Entries entries;
    const auto onFile = [&](const std::string &in, const char *name, const struct stat &info) {
        entries.push_back({in + name, static_cast<std::int64_t>(info.st_size)});
    };
    const auto onLeftOut = [&](const std::string &in) { entries.push_back({in, -1}); };
    FolderWalk listing(nested, onFile, onLeftOut);
    if (listing.walk(top.value, isDrive(folder) ? folder.size() + 2 : 0) != EASYMOTO_OK)
        return Result<Entries>::failure(EASYMOTO_E_IO);
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    return {EASYMOTO_OK, std::move(entries)};
}

} // namespace easymoto
