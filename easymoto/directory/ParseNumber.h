// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers in the phone's settings files.
#pragma once

#include <cstdint>
#include <string_view>

namespace easymoto {

// A whole decimal number and nothing else, blanks around it allowed.
bool parseNumber(std::string_view text, std::int64_t &value);
bool parseNumber(std::string_view text, int &value);

} // namespace easymoto
