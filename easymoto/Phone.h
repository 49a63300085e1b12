// SPDX-License-Identifier: GPL-3.0-or-later
// One behaviour for every phone: argument checks, the status gate, restarts
// and the results of the six functions, whatever store holds the data.
#pragma once

#include "PhoneStore.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace easymoto {

// Not thread-safe, but for the store's watching: PhoneService guards it.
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

    // True once each time a phone has appeared (plugged in, or back from a
    // restart) since it was last seen absent; the caller announces it.
    bool takeAppearance();
    // When the phone may next appear by itself, short of an event on its
    // descriptors; none: only a call or an event can change it.
    std::optional<Clock::time_point> nextCheck() const;

    // The store's own watching, for the library's thread. These three may be
    // called without the lock that guards the rest: the store guards itself.
    std::vector<int> watchDescriptors() { return store_->watchDescriptors(); }
    void catchUp() { store_->catchUp(); }
    void handOver() { store_->handOver(); }

private:
    bool restarting();
    // EASYMOTO_OK when the phone takes commands, else EASYMOTO_E_NO_PHONE.
    std::int32_t answering();

    std::unique_ptr<PhoneStore> store_;
    std::chrono::milliseconds restartTime_;
    std::optional<Clock::time_point> restartEnd_;
    bool announced_ = false;
};

} // namespace easymoto
