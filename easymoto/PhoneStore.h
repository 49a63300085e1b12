// SPDX-License-Identifier: GPL-3.0-or-later
// What a phone holds, and the storage behind one: in memory or in a directory.
#pragma once

#include "EasyMoto.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace easymoto {

// A value, or one of the EASYMOTO_E_* codes.
template <typename T> struct Result {
    std::int32_t code = EASYMOTO_OK;
    T value{};

    bool ok() const { return code == EASYMOTO_OK; }
    static Result failure(std::int32_t code) { return {code, T{}}; }
};

// The phone's drives. A name without a drive lives in the system area.
inline constexpr std::array<std::string_view, 2> Drives{"a", "c"};

inline bool isDrive(std::string_view name)
{
    for (const auto drive : Drives)
        if (name == drive)
            return true;
    return false;
}

// A file on the phone, already checked for shape: area is a drive ("a", "c")
// or empty for the system area; parts are the folders and the file name.
struct PhonePath {
    std::string area;
    std::vector<std::string> parts;
};

struct DriveSpace {
    std::int64_t capacity = 0;
    std::int64_t used = 0;
};

// Free bytes as the phone reports them: never negative, never above INT32_MAX.
std::int32_t clampedFree(const DriveSpace &space);

// The storage behind a phone. Every answer is the phone's own: restarts,
// argument checks and the status gate are Phone's business.
class PhoneStore {
public:
    virtual ~PhoneStore() = default;

    // The status, and which phone gave it: 1 answers, 0 absent, -1 attached
    // but not answering; EASYMOTO_E_IO where the store could not look, which
    // tells nothing of the phone. A store that can meet another phone
    // behind the library's back counts the phones it has met, and tells both
    // at one look, so that no phone met between two looks is taken for
    // another.
    struct Presence {
        std::int32_t status = 0;
        std::uint64_t arrival = 0;
    };
    virtual Presence presence() = 0;
    std::int32_t status() { return presence().status; }
    // True for a phone that can come, go or change behind the library's
    // back: the library looks at it by itself, to announce it.
    virtual bool changesOnItsOwn() const { return false; }
    virtual Result<std::vector<std::uint8_t>> record(std::int32_t seem, std::int32_t record) = 0;
    // The path's area is a drive or the system area.
    virtual std::int32_t removeFile(const PhonePath &path) = 0;
    virtual Result<DriveSpace> space(std::string_view drive) = 0;
};

} // namespace easymoto
