// SPDX-License-Identifier: GPL-3.0-or-later
// Reaching files inside a directory phone: relative to descriptors of their
// folders, each opened without following a symlink.
#pragma once

#include "PhoneStore.h"
#include "UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace easymoto {

// A folder inside parent, never through a symlink. A missing folder, or a
// file where a folder should be, is EASYMOTO_E_NOT_FOUND; a symlink is refused.
Result<UniqueFd> openFolder(int parent, const std::string &name);

// A regular file of at most limit bytes, never through a symlink.
Result<std::string> readSmallFile(int folder, const std::string &name, std::size_t limit);

// The phone's directory itself (it may be reached through a symlink).
UniqueFd openDirectory(const std::filesystem::path &dir);

} // namespace easymoto
