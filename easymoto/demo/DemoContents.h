// SPDX-License-Identifier: GPL-3.0-or-later
// The demo phone's invented contents.
#pragma once

#include "PhoneContents.h"

#include <string>

namespace easymoto {

// Records, every file the program deletes, and some it never touches.
PhoneContents demoContents();

// The check digit that completes 14 IMEI digits.
char luhnCheckDigit(const std::string &fourteenDigits);

} // namespace easymoto
