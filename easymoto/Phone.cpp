// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include "PhonePath.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace easymoto {

// Puts argument checks and the status gate in front of a PhoneStore. Commands that take arguments
// check them first, then pass answering(), so a bad argument is reported even with no phone there.
// answering() goes through status(), which also tracks appearances: it sets appeared_ when a phone
// shows up, and takeAppearance() collects that once. A restart is only a deadline, and until it
// passes the phone reads as absent.
std::int32_t clampedFree(const DriveSpace &space)
{
    // Negative when the files outgrow the capacity: 100 less 150 is -50, reported as 0, while 3
    // GiB free is reported as 2147483647.
    const std::int64_t free = space.capacity - space.used;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(free, 0, std::numeric_limits<std::int32_t>::max()));
}

Phone::Phone(std::unique_ptr<PhoneStore> store, std::chrono::milliseconds restartTime)
    : store_(std::move(store))
    , restartTime_(restartTime)
{}

bool Phone::restarting()
{
    if (restartEnd_ && Clock::now() < *restartEnd_)
        return true;
    // A deadline left in place would make nextCheck() return a time already past, and a thread
    // sleeping until then would wake again at once.
    restartEnd_.reset();
    return false;
}

std::int32_t Phone::status()
{
    // The store is not asked during a restart: a default Presence has status 0, which is absent.
    const auto [status, arrival] = restarting() ? PhoneStore::Presence{} : store_->presence();
    // A look that failed saw nothing: what the last one saw stands.
    if (status == EASYMOTO_E_IO)
        return status;
    // Whoever sees the phone back, or another phone, the appearance is
    // announced; one gone again before it was is not.
    if (status == 0) {
        announced_ = appeared_ = false;
    } else if (!announced_ || arrival != announcedArrival_) {
        // Status -1 gets here too, so a phone attached but not answering is announced as well.
        announced_ = appeared_ = true;
        announcedArrival_ = arrival;
    }
    return status;
}

std::int32_t Phone::answering()
{
    const std::int32_t status = this->status();
    return status > 0 ? EASYMOTO_OK : status == EASYMOTO_E_IO ? EASYMOTO_E_IO : EASYMOTO_E_NO_PHONE;
}

std::int32_t Phone::restart()
{
    if (const std::int32_t code = answering(); code != EASYMOTO_OK)
        return code;
    restartEnd_ = Clock::now() + restartTime_;
    // The arrival stays the same across a restart, so without this a restart that no call looked
    // at would end unannounced.
    announced_ = false;
    return EASYMOTO_OK;
}

std::int32_t Phone::readRecord(std::int32_t seem, std::int32_t record, std::int32_t mode, std::int32_t count,
                               std::uint8_t *buffer)
{
    if (!buffer || count < 0 || (mode != 0 && mode != 1))
        return EASYMOTO_E_INVALID;
    if (const std::int32_t code = answering(); code != EASYMOTO_OK)
        return code;
    const auto bytes = store_->record(seem, record);
    if (!bytes.ok())
        return bytes.code;
    // A longer record is cut without an error: 17 bytes with a count of 10 copies 10 and returns
    // 10.
    const std::size_t n = std::min(static_cast<std::size_t>(count), bytes.value.size());
    if (n > 0)
        std::memcpy(buffer, bytes.value.data(), n);
    return static_cast<std::int32_t>(n);
}

std::int32_t Phone::deleteFile(const char *path)
{
    const auto parsed = parseFilePath(path);
    if (!parsed.ok())
        return parsed.code;
    if (const std::int32_t code = answering(); code != EASYMOTO_OK)
        return code;
    if (!parsed.value.area.empty() && !isDrive(parsed.value.area))
        return EASYMOTO_E_NOT_FOUND;
    return store_->removeFile(parsed.value);
}

std::int32_t Phone::freeSpace(const char *root)
{
    const auto drive = parseDriveRoot(root);
    if (!drive.ok())
        return drive.code;
    if (const std::int32_t code = answering(); code != EASYMOTO_OK)
        return code;
    if (!isDrive(drive.value))
        return EASYMOTO_E_NOT_FOUND;
    const auto space = store_->space(drive.value);
    return space.ok() ? clampedFree(space.value) : space.code;
}

bool Phone::takeAppearance()
{
    status();
    return std::exchange(appeared_, false);
}

std::optional<Phone::Clock::time_point> Phone::nextCheck() const
{
    if (restartEnd_)
        return restartEnd_;
    if (store_->changesOnItsOwn())
        return Clock::now() + LookInterval;
    return std::nullopt;
}

} // namespace easymoto
