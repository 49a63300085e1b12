// SPDX-License-Identifier: GPL-3.0-or-later
// Everything a phone holds, as plain values: what the demo phone is made of,
// and what easymoto-phone init writes into a directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace easymoto {

// Everything a phone holds, as plain values. File names are relative to
// their drive ("mobile/system/shutter1.amr") or to the system area.
struct PhoneContents {
    struct Drive {
        std::int64_t capacity = 0;
        std::map<std::string, std::int64_t> files; // name -> size in bytes
    };

    std::int32_t status = 1;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint8_t>> records; // (seem, record)
    std::map<std::string, Drive> drives;                                                // "a", "c"
    std::map<std::string, std::int64_t> systemFiles;
};

} // namespace easymoto
