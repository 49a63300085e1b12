// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryPhoneWriter.h"

#include "DirectoryLayout.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace easymoto {

namespace {

// Lays a phone out as a directory tree: records with their bytes, drive and system files as zeros
// of the right size, capacities and status as text. writeDirectoryPhone checks the target and
// makes the folders first, since opening a stream creates none, then sends every file through
// writeFile, which writes zeros when data is null. A failure throws and leaves in place what was
// already written.
void writeFile(const std::filesystem::path &path, const char *data, std::int64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(std::size_t{64} * 1024, '\0');
    for (std::int64_t left = size; out && left > 0;) {
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
        // For 150000 bytes the passes write 65536, 65536 and 18928, from offsets 0, 65536 and
        // 131072.
        out.write(data ? data + (size - left) : zeros.data(), n);
        left -= n;
    }
    // Closed before the check, because buffered bytes may fail to be written only now.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path &path, const std::string &text)
{
    writeFile(path, text.data(), static_cast<std::int64_t>(text.size()));
}

} // namespace

void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A dangling symlink counts as existing and is refused; so is a directory that cannot be
    // listed, as is_empty then returns false.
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
            // A name can hold folders: "a/b" needs a made inside the drive first.
            makeFolder((dir / drive / name).parent_path());
            writeFile(dir / drive / name, nullptr, size);
        }
    }
    for (const auto &[name, size] : contents.systemFiles)
        writeFile(dir / SystemFolder / name, nullptr, size);
    writeText(dir / StatusFile, std::to_string(contents.status) + '\n');
}

} // namespace easymoto
