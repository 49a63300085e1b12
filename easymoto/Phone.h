// SPDX-License-Identifier: GPL-3.0-or-later
// One behaviour for every phone: argument checks, the status gate, restarts
// and the results of the six functions, whatever store holds the data.
#pragma once

#include "PhoneStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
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

    // True once each time a phone has appeared (plugged in, or back from a
    // restart) since it was last seen absent; the caller announces it.
    bool takeAppearance();
    // When a restart ends, for the library's thread to announce the phone.
    std::optional<Clock::time_point> nextCheck() const { return restartEnd_; }
    // Called from a thread of the store's each time it may have changed.
    void setOnChange(const std::function<void()> &onChange) { store_->setOnChange(onChange); }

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
