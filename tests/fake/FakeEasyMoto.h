// SPDX-License-Identifier: GPL-3.0-or-later
// A recording fake of the phone library: logs every call with its arguments
// and answers from a script that the test sets up.
#pragma once

#include "EasyMoto.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FakeEasyMoto {

struct Script {
    // Statuses answered in turn; once used up, `status` is answered.
    std::deque<std::int32_t> statuses;
    std::int32_t status = 0;
    // Record bytes by seem number (record 1); Seem_Read copies at most count.
    std::map<std::int32_t, std::vector<std::uint8_t>> records;
    // File_Delete answers: by path, else `deleteResult`.
    std::map<std::string, std::int32_t> deleteResults;
    std::int32_t deleteResult = EASYMOTO_OK;
    // Called on every File_Delete, so a test can look at the program meanwhile.
    std::function<void(const std::string &path)> onDelete;
    // File_GetFreeSpace answers by root ("/a/"), else EASYMOTO_E_NOT_FOUND.
    std::map<std::string, std::int32_t> freeSpace;
};

// Clears the log and the callback and installs a fresh script.
void Reset(Script script = {});
Script &Answers();

// Calls in order, e.g. "P2K_GetStatus", "Seem_Read(279,1,1,17)",
// "File_Delete(/a/x)", "File_GetFreeSpace(/a/)", "P2K_Init", "P2K_Restart".
const std::vector<std::string> &Log();
void ClearLog();

// The callback handed to P2K_Init, or null.
PhoneEventProc Callback();

} // namespace FakeEasyMoto
