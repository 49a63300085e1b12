// SPDX-License-Identifier: GPL-3.0-or-later
// The names inside a directory phone, as README.md lays them out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace easymoto {

inline constexpr const char *RecordFolder = "seem";
inline constexpr const char *SystemFolder = "system";
inline constexpr const char *StatusFile = "status";

// "capacity_a"
inline std::string settingName(std::string_view drive)
{
    return "capacity_" + std::string(drive);
}

// "seem_0279_0001.bin"
inline std::string recordFileName(std::int32_t seem, std::int32_t record)
{
    char name[40];
    std::snprintf(name, sizeof name, "seem_%04d_%04d.bin", static_cast<int>(seem), static_cast<int>(record));
    return name;
}

} // namespace easymoto
