// SPDX-License-Identifier: GPL-3.0-or-later
// One behaviour for every phone: argument checks, the status gate, restarts
// and the results of the six functions, whatever store holds the data.
#pragma once

#include "PhoneStore.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace easymoto {

// Not thread-safe: PhoneService guards it. A store that changes behind its
// back guards itself.
class Phone {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds DefaultRestartTime{3000};

    explicit Phone(std::unique_ptr<PhoneStore> store, std::chrono::milliseconds restartTime = DefaultRestartTime);

    std::int32_t status();
    std::int32_t restart();
    std::int32_t readRecord(std::int32_t seem, std::int32_t record, std::int32_t mode, std::int32_t count,
                            std::uint8_t *buffer);
    std::int32_t deleteFile(const char *path);
    std::int32_t freeSpace(const char *root);

    // True once each time a phone has appeared (plugged in, switched on, or
    // back from a restart) since it was last seen absent, by whichever call
    // saw it; the caller announces it.
    bool takeAppearance();
    // A call saw the phone appear: the library's thread has one to announce.
    bool appeared() const { return appeared_; }
    // When the library's thread looks again by itself: as a restart ends,
    // and every LookInterval at a phone that changes on its own; a phone
    // that does not, it never looks at unasked.
    std::optional<Clock::time_point> nextCheck() const;

    static constexpr std::chrono::seconds LookInterval{2};

private:
    bool restarting();
    // EASYMOTO_OK when the phone takes commands, else EASYMOTO_E_NO_PHONE.
    std::int32_t answering();

    std::unique_ptr<PhoneStore> store_;
    std::chrono::milliseconds restartTime_;
    std::optional<Clock::time_point> restartEnd_;
    bool announced_ = false;             // seen since it appeared
    std::uint64_t announcedArrival_ = 0; // the store's phone when it was
    bool appeared_ = false;              // to be announced
};

} // namespace easymoto
