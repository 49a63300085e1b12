// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in demo phone's store: its contents kept in memory.
#pragma once

#include "PhoneContents.h"
#include "PhoneStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace easymoto {

class MemoryStore final : public PhoneStore {
public:
    explicit MemoryStore(PhoneContents contents);

    Presence presence() override;
    Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) override;
    std::int32_t removeFile(const PhonePath &path) override;
    Result<DriveSpace> space(std::string_view drive) override;

private:
    PhoneContents contents_;
    std::map<std::string, std::int64_t, std::less<>> used_; // per drive, kept as files go
};

} // namespace easymoto
