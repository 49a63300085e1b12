// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryPhoneWriter.h"

#include "DirectoryLayout.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace easymoto {

namespace {

// Bytes, or, without them, size bytes of nothing.
void writeFile(const std::filesystem::path &path, const std::string &bytes, std::int64_t size = 0)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes, so a write that fails late still shows in out below, and the file is
    // complete before it is resized.
    out.close();
    std::error_code error;
    // Growing the empty file fills it with zero bytes: no bytes and a size of 5126 give 5126
    // zeros.
    if (out && size > 0)
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (!out || error)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// A failure throws and leaves what was written so far; once dir holds anything, another attempt is
// refused until it is emptied.
void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing and is refused.
    // is_empty returns false on an error, so a directory that cannot be read is refused too.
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
        writeFile(dir / RecordFolder / recordFileName(key.first, key.second), std::string(bytes.begin(), bytes.end()));
    for (const auto &[drive, content] : contents.drives) {
        makeFolder(dir / drive);
        writeFile(dir / settingName(drive), std::to_string(content.capacity) + '\n');
        for (const auto &[name, size] : content.files) {
            // Names may hold folders, and ofstream creates none: "mobile/system/shutter1.amr" on
            // drive "a" needs a/mobile/system first.
            makeFolder((dir / drive / name).parent_path());
            writeFile(dir / drive / name, {}, size);
        }
    }
    for (const auto &[name, size] : contents.systemFiles)
        writeFile(dir / SystemFolder / name, {}, size);
    writeFile(dir / StatusFile, std::to_string(contents.status) + '\n');
}

} // namespace easymoto
