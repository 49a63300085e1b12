// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectoryLayout.h"

#include <cstdio>

namespace easymoto {

// Formats a record's file name; two ints of 11 characters each make 32, within the buffer.
std::string recordFileName(std::int32_t seem, std::int32_t record)
{
    char name[40];
    std::snprintf(name, sizeof name, "seem_%04d_%04d.bin", static_cast<int>(seem), static_cast<int>(record));
    return name;
}

} // namespace easymoto
