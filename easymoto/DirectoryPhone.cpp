// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryPhone.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace easymoto {

namespace {

// Presents a directory on disk as a phone: a status file, a folder of records, a folder of system
// files, and a folder plus a capacity setting for each drive. Every DirectoryStore query that
// touches the disk opens the directory afresh through openPhone, so a phone that appears or
// vanishes is noticed at the next call. Below that root, names are resolved one level at a time
// against open descriptors, and symlinks are refused or skipped. writeDirectoryPhone creates the
// same layout from the same names, so reader and writer must change together; it reports failure
// by exception, the queries by code.
constexpr const char *RecordFolder = "seem";
constexpr const char *SystemFolder = "system";
constexpr const char *StatusFile = "status";
// Largest record accepted: 4096 bytes pass, 4097 make the read fail instead of being cut short.
constexpr std::size_t MaxRecordSize = 4096;
constexpr std::size_t MaxSettingSize = 64;
// A path of at most 255 bytes cannot name a file deeper than this.
constexpr int MaxFolderDepth = 128;

// Sole owner of a file descriptor, with -1 for none. Declaring the moves removes the copies, so
// two objects cannot close the same number.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {}
    // The source is left at -1, so its destructor closes nothing.
    UniqueFd(UniqueFd &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        // The old descriptor moves into other and is closed when other is destroyed, so nothing
        // leaks and moving an object onto itself does no harm.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd()
    {
        // 0 is a valid descriptor, so the test must not be for non-zero.
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Drive "a" gives "capacity_a", a file beside the drive's folder and not inside it, so it does not
// count as used space.
std::string settingName(std::string_view drive)
{
    return "capacity_" + std::string(drive);
}

// A folder inside parent, never through a symlink. A missing folder, or a
// file where a folder should be, is EASYMOTO_E_NOT_FOUND; a symlink is refused.
Result<UniqueFd> openFolder(int parent, const std::string &name)
{
    struct stat info {};
    // Without AT_SYMLINK_NOFOLLOW the call would describe the link's target and the symlink test
    // below could not match.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Result<UniqueFd>::failure(errno == ENOENT || errno == ENOTDIR ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    if (S_ISLNK(info.st_mode))
        return Result<UniqueFd>::failure(EASYMOTO_E_REFUSED);
    if (!S_ISDIR(info.st_mode))
        return Result<UniqueFd>::failure(EASYMOTO_E_NOT_FOUND);
    // O_NOFOLLOW again: the folder may have been swapped for a symlink since.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The entry was a directory a moment ago, so ELOOP or ENOTDIR means it has been replaced
    // since. That is refused, unlike a plain file found by the first check, which counts as not
    // found.
    if (fd < 0) {
        const int error = errno;
        return Result<UniqueFd>::failure(error == ELOOP || error == ENOTDIR ? EASYMOTO_E_REFUSED
                                             : error == ENOENT              ? EASYMOTO_E_NOT_FOUND
                                                                            : EASYMOTO_E_IO);
    }
    return {EASYMOTO_OK, UniqueFd(fd)};
}

// A regular file of at most limit bytes. O_NONBLOCK so that a FIFO planted
// in the phone cannot hang the caller before it is refused.
Result<std::string> readSmallFile(int folder, const std::string &name, std::size_t limit)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal by being opened. The
    // file type is checked only after the open, so the flags must make opening anything harmless.
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        return Result<std::string>::failure(error == ENOENT      ? EASYMOTO_E_NOT_FOUND
                                                : error == ELOOP ? EASYMOTO_E_REFUSED
                                                                 : EASYMOTO_E_IO);
    }
    struct stat info {};
    // Asks about the open descriptor rather than the name, so the file checked is the file read
    // even if the name is reused meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return Result<std::string>::failure(EASYMOTO_E_IO);
    if (!S_ISREG(info.st_mode))
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);

    // Read one byte more than allowed, so that a file grown since fstat shows.
    std::string bytes(limit + 1, '\0');
    std::size_t total = 0;
    // A read may return less than asked or be interrupted by a signal, so the loop collects until
    // end of file or a full buffer.
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result<std::string>::failure(EASYMOTO_E_IO);
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    // With a limit of 64 the buffer holds 65 bytes: a 64-byte file stops at total 64 and passes,
    // while a longer one fills all 65 and fails.
    if (total > limit)
        return Result<std::string>::failure(EASYMOTO_E_IO);
    bytes.resize(total);
    return {EASYMOTO_OK, std::move(bytes)};
}

// Returns a view into the caller's text, which must outlive it. For " 12\n" first is 1 and the
// last kept position is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A whole decimal number and nothing else.
template <typename Int> bool parseNumber(std::string_view text, Int &value)
{
    text = trimmed(text);
    // from_chars takes a minus sign for signed types but no plus sign, and reports overflow as an
    // error. "12x" stores 12 and still returns false, because end stops before the x; callers must
    // not use value after false.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Appends the regular files under folder; symlinks and special files are
// skipped, never followed. False when the folder cannot be read.
bool collectFiles(int folder, const std::string &prefix, int depthLeft, std::vector<DirectoryStore::Entry> &out)
{
    // fdopendir owns the descriptor it is given: give it a copy.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    // The copy shares its read position with the original, so listing one descriptor twice would
    // start the second time where the first ended. Each caller here passes a freshly opened
    // folder.
    if (copy < 0)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::fdopendir(copy), &::closedir);
    // A failed fdopendir does not take the descriptor over, so it is closed by hand; on success
    // closedir does that.
    if (!listing) {
        ::close(copy);
        return false;
    }
    while (true) {
        // readdir returns null both at the end and on error, and only errno tells them apart. It
        // is cleared on every round because the calls below may have set it.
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
            // Names are relative to the folder first passed in: file "x.gif" in subfolder "pics"
            // is stored as "pics/x.gif".
            out.push_back({prefix + name, static_cast<std::int64_t>(info.st_size)});
        } else if (S_ISDIR(info.st_mode) && depthLeft > 0) {
            auto sub = openFolder(folder, name);
            // A subfolder that vanished or was swapped for a symlink since the check is passed
            // over; only a real I/O error ends the listing.
            if (sub.code == EASYMOTO_E_IO)
                return false;
            // Each level holds two descriptors open while it recurses, its folder and the copy. On
            // false, out may be partly filled, and the callers then discard it. At depthLeft 0
            // subfolders are left out without an error.
            if (sub.ok() && !collectFiles(sub.value.get(), prefix + name + '/', depthLeft - 1, out))
                return false;
        }
    }
}

// The phone's directory when it is attached: a directory with a record folder.
// The directory itself may be reached through a symlink; it is the user's choice.
UniqueFd openPhone(const std::filesystem::path &dir)
{
    UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return {};
    struct stat info {};
    // The record folder is what marks a phone as attached. If it is missing, a plain file or a
    // symlink, the result is empty and callers report no phone.
    if (::fstatat(root.get(), RecordFolder, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return root;
}

// Writes size bytes from data or, when data is null, that many zeros. A size of 0 still creates an
// empty file.
void writeFile(const std::filesystem::path &path, const char *data, std::int64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(std::size_t{64} * 1024, '\0');
    for (std::int64_t left = size; out && left > 0;) {
        // Blocks are at most 64 KiB, so large files need little memory: 150000 bytes go out as
        // 65536, 65536 and 18928.
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
        out.write(data ? data + (size - left) : zeros.data(), n);
        left -= n;
    }
    // Closing flushes the buffer, so a full disk may show only now; the check has to come after
    // it.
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
    // Two 11-character numbers with the fixed parts need 32 characters and a terminator, so 40 is
    // enough. Record 279, 1 becomes "seem_0279_0001.bin"; four digits are a minimum, and longer
    // numbers are not cut.
    char name[40];
    std::snprintf(name, sizeof name, "seem_%04d_%04d.bin", static_cast<int>(seem), static_cast<int>(record));
    return name;
}

DirectoryStore::DirectoryStore(std::filesystem::path dir)
    : dir_(std::move(dir))
{}

// Returns 0 with no phone, 1 when attached without a status file, and otherwise the file's number,
// or -1 if that is unusable. A file holding 0 also gives 0 here, though the other queries still
// work, as they do not read it.
std::int32_t DirectoryStore::status()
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

Result<std::vector<std::uint8_t>> DirectoryStore::record(std::int32_t seem, std::int32_t record)
{
    using Bytes = std::vector<std::uint8_t>;
    // Tested before the phone is opened, so negative numbers give not found even when no phone is
    // attached.
    if (seem < 0 || record < 0)
        return Result<Bytes>::failure(EASYMOTO_E_NOT_FOUND);
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return Result<Bytes>::failure(EASYMOTO_E_NO_PHONE);
    const auto folder = openFolder(root.get(), RecordFolder);
    // openPhone has just seen this folder, so if it is gone now the phone has been detached in
    // between.
    if (!folder.ok())
        return Result<Bytes>::failure(folder.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NO_PHONE : EASYMOTO_E_IO);
    const auto bytes = readSmallFile(folder.value.get(), recordFileName(seem, record), MaxRecordSize);
    // A refused file, such as a symlink, is reported as an I/O error; only a missing record keeps
    // its own code. An empty file is a success with no bytes.
    if (!bytes.ok())
        return Result<Bytes>::failure(bytes.code == EASYMOTO_E_NOT_FOUND ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO);
    return {EASYMOTO_OK, Bytes(bytes.value.begin(), bytes.value.end())};
}

std::int32_t DirectoryStore::removeFile(const PhonePath &path)
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return EASYMOTO_E_NO_PHONE;
    // An empty area stands for the system folder.
    auto folder = openFolder(root.get(), path.area.empty() ? SystemFolder : path.area);
    // Opens every part but the last: for x, y, z.gif it enters x, then y, and leaves z.gif for the
    // removal. The parent's descriptor is still open while the next folder is opened from it, and
    // the first failure ends the walk.
    for (std::size_t i = 0; folder.ok() && i + 1 < path.parts.size(); ++i)
        folder = openFolder(folder.value.get(), path.parts[i]);
    if (!folder.ok())
        return folder.code;

    // The path must have at least one part, since back() on an empty vector is undefined.
    const std::string &name = path.parts.back();
    struct stat info {};
    if (::fstatat(folder.value.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    if (!S_ISREG(info.st_mode))
        return EASYMOTO_E_REFUSED; // a folder, a symlink or a special file
    // unlinkat never follows a symlink: were the file swapped for one since,
    // the link itself would go, not what it points at.
    if (::unlinkat(folder.value.get(), name.c_str(), 0) != 0)
        return errno == ENOENT ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_IO;
    return EASYMOTO_OK;
}

Result<DriveSpace> DirectoryStore::space(std::string_view drive)
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return Result<DriveSpace>::failure(EASYMOTO_E_NO_PHONE);
    DriveSpace space;
    const auto setting = readSmallFile(root.get(), settingName(drive), MaxSettingSize);
    // The capacity setting is required: missing, unreadable, not a number or negative all give an
    // I/O error, even if the drive's folder is fine.
    if (!setting.ok() || !parseNumber(setting.value, space.capacity) || space.capacity < 0)
        return Result<DriveSpace>::failure(EASYMOTO_E_IO);

    const auto folder = openFolder(root.get(), std::string(drive));
    if (folder.code == EASYMOTO_E_NOT_FOUND) // no folder: an empty drive
        return {EASYMOTO_OK, space};
    std::vector<Entry> files;
    if (!folder.ok() || !collectFiles(folder.value.get(), {}, MaxFolderDepth, files))
        return Result<DriveSpace>::failure(EASYMOTO_E_IO);
    // Adds up the file sizes in bytes, not the disk blocks they occupy. Folders, symlinks and
    // special files add nothing.
    for (const auto &file : files)
        space.used += file.size;
    return {EASYMOTO_OK, space};
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::list(const char *folderName, int maxDepth)
{
    const UniqueFd root = openPhone(dir_);
    if (!root)
        return Result<std::vector<Entry>>::failure(EASYMOTO_E_NO_PHONE);
    const auto folder = openFolder(root.get(), folderName);
    // A missing folder is not reported as a failure: the caller gets a default result with no
    // entries.
    if (folder.code == EASYMOTO_E_NOT_FOUND)
        return {};
    Result<std::vector<Entry>> result;
    if (!folder.ok() || !collectFiles(folder.value.get(), {}, maxDepth, result.value))
        return Result<std::vector<Entry>>::failure(folder.ok() ? EASYMOTO_E_IO : folder.code);
    // readdir gives no particular order, so sorting by name makes repeated listings of the same
    // content equal.
    std::sort(result.value.begin(), result.value.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    return result;
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::driveFiles(std::string_view drive)
{
    return list(std::string(drive).c_str(), MaxFolderDepth);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::systemFiles()
{
    // Depth 0 lists only files directly in the folder; subfolders are not entered.
    return list(SystemFolder, 0);
}

Result<std::vector<DirectoryStore::Entry>> DirectoryStore::recordFiles()
{
    return list(RecordFolder, 0);
}

// Throws on the first failure and does not clean up, so a partly written directory stays behind
// and a retry on it is turned down as not empty.
void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling symlink counts as existing and is
    // rejected, while a link to an empty directory is accepted. If is_empty fails it returns
    // false, which also rejects.
    if (fs::exists(fs::symlink_status(dir)) && !(fs::is_directory(dir) && fs::is_empty(dir, error)))
        throw std::runtime_error(dir.string() + " exists and is not an empty directory");

    // A folder that already exists is no error, so several files can ask for the same parent.
    const auto makeFolder = [](const fs::path &folder) {
        std::error_code failure;
        fs::create_directories(folder, failure);
        if (failure)
            throw std::runtime_error("cannot create " + folder.string() + ": " + failure.message());
    };
    // Created even when there are no records, because openPhone takes a phone without this folder
    // as detached.
    makeFolder(dir / RecordFolder);
    makeFolder(dir / SystemFolder);

    for (const auto &[key, bytes] : contents.records)
        writeFile(dir / RecordFolder / recordFileName(key.first, key.second),
                  reinterpret_cast<const char *>(bytes.data()), static_cast<std::int64_t>(bytes.size()));
    for (const auto &[drive, content] : contents.drives) {
        makeFolder(dir / drive);
        // The trailing newline is trimmed again by parseNumber when the setting is read.
        writeText(dir / settingName(drive), std::to_string(content.capacity) + '\n');
        for (const auto &[name, size] : content.files) {
            // A name may contain folders: "pics/x.gif" first creates "pics" inside the drive.
            makeFolder((dir / drive / name).parent_path());
            writeFile(dir / drive / name, nullptr, size);
        }
    }
    // No parent folders are made here, so these must be plain file names; one with a folder in it
    // fails to open and throws.
    for (const auto &[name, size] : contents.systemFiles)
        writeFile(dir / SystemFolder / name, nullptr, size);
    writeText(dir / StatusFile, std::to_string(contents.status) + '\n');
}

} // namespace easymoto
