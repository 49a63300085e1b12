// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a phone into a directory, for easymoto-phone init and the tests.
#pragma once

#include "PhoneContents.h"

#include <filesystem>

namespace easymoto {

// Writes a phone into dir, which must not exist or be an empty directory.
// Throws std::runtime_error with a message fit for the user.
void writeDirectoryPhone(const std::filesystem::path &dir, const PhoneContents &contents);

} // namespace easymoto
