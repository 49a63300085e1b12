// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in demo phone: its contents, and a store that keeps them in memory.
#pragma once

#include "PhoneStore.h"

#include <cstdint>
#include <functional>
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

// The demo phone's invented contents: records, every file the program
// deletes, and some it never touches.
PhoneContents demoContents();

// The check digit that completes 14 IMEI digits.
char luhnCheckDigit(const std::string &fourteenDigits);

class MemoryStore final : public PhoneStore {
public:
    explicit MemoryStore(PhoneContents contents);

    std::int32_t status() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;

private:
    PhoneContents contents_;
    std::map<std::string, std::int64_t, std::less<>> used_; // per drive, kept as files go
};

} // namespace easymoto
