// SPDX-License-Identifier: GPL-3.0-or-later
// The phone link: the only code that calls the phone library.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace PhoneLink {

// True once a phone has announced itself or answered a status query.
// Written by the library's callback from any thread, so it must be lock-free.
inline std::atomic<bool> PhoneOnline{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The callback handed to the library: a phone has appeared.
void PhoneEvent();

// Starts the phone library; called once, when the main window is created.
void PhoneStart();

// Asks the library for the status; any non-zero status counts as connected.
bool PhoneConnected();

// Sends a restart request, but only to a phone whose status is above zero.
void PhoneRestart();

// Deletes one file on the phone, the path handed over unchanged. True when the
// file is gone afterwards: deleted now, or already absent.
bool PhoneDeleteFile(const std::string &path);

// Free bytes of a phone drive ("a" or "c"), as the library reports them.
std::int32_t PhoneFreeSpace(const std::string &drive);

// The text of a record that could not be read because no phone answers.
inline constexpr const char *NotAvailable = "N/A";

// The one error the program raises itself: a character of the IMEI that is not
// a decimal digit.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(char character);
};

// The identity readers. Every byte of a record becomes one character, zero
// bytes included, so the length depends on the reader alone.
std::string PhoneFlex();            // 9 characters, or "N/A"
std::string PhoneSoftwareVersion(); // 21 characters, or "N/A"
std::string PhoneImei();            // 15 decimal digits; throws ConversionError

} // namespace PhoneLink
