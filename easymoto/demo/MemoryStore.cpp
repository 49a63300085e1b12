// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryStore.h"

namespace easymoto {

// Serves a phone from one PhoneContents held in memory. The constructor adds up the file sizes of
// each drive in used_, and removeFile lowers that sum as files go, so space() need not walk the
// files. System files count towards no drive. The arrival is always 0, as this phone is not
// swapped for another.
MemoryStore::MemoryStore(PhoneContents contents)
    : contents_(std::move(contents))
{
    for (const auto &[drive, content] : contents_.drives)
        for (const auto &[name, size] : content.files)
            used_[drive] += size;
}

PhoneStore::Presence MemoryStore::presence()
{
    return {contents_.status, 0};
}

Result<std::vector<std::uint8_t>> MemoryStore::record(std::int32_t seem, std::int32_t record)
{
    const auto found = contents_.records.find({seem, record});
    if (found == contents_.records.end())
        return Result<std::vector<std::uint8_t>>::failure(EASYMOTO_E_NOT_FOUND);
    return {EASYMOTO_OK, found->second};
}

std::int32_t MemoryStore::removeFile(const PhonePath &path)
{
    auto &files = path.area.empty() ? contents_.systemFiles : contents_.drives[path.area].files;
    std::string name;
    for (const auto &part : path.parts)
        name += (name.empty() ? "" : "/") + part;
    if (const auto found = files.find(name); found != files.end()) {
        // Must come before the erase, which ends the life of the size that found points at.
        if (!path.area.empty())
            used_[path.area] -= found->second;
        files.erase(found);
        return EASYMOTO_OK;
    }
    // Folders exist only through the files in them.
    const std::string folder = name + '/';
    // Names are sorted, so the first one at or after "mobile/audio/" settles it:
    // "mobile/audio/MyToneDB.db" starts with it, and deleting "mobile/audio" is refused.
    const auto next = files.lower_bound(folder);
    if (next != files.end() && next->first.starts_with(folder))
        return EASYMOTO_E_REFUSED;
    return EASYMOTO_E_NOT_FOUND;
}

Result<DriveSpace> MemoryStore::space(std::string_view drive)
{
    DriveSpace space;
    if (const auto found = contents_.drives.find(std::string(drive)); found != contents_.drives.end())
        space.capacity = found->second.capacity;
    if (const auto found = used_.find(drive); found != used_.end())
        space.used = found->second;
    return {EASYMOTO_OK, space};
}

} // namespace easymoto
