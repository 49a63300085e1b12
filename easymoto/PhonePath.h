// SPDX-License-Identifier: GPL-3.0-or-later
// The shape checks every path from the program goes through before a phone sees it.
#pragma once

#include "PhoneStore.h"

#include <cstddef>
#include <string>

namespace easymoto {

inline constexpr std::size_t MaxPathLength = 255;

// "/a/mobile/x" (a drive, then folders and a file) or "ALARMCLOCK" (the
// system area). Null: EASYMOTO_E_INVALID; any other shape: EASYMOTO_E_REFUSED.
// The area is not checked against the phone's drives.
Result<PhonePath> parseFilePath(const char *text);

// "/a/": the drive's name, not yet checked against the phone's drives.
Result<std::string> parseDriveRoot(const char *text);

} // namespace easymoto
