// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch space and full phones for the phone library's benchmarks.
#pragma once

#include "DemoContents.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// A fresh folder under BENCH_PHONE_DIR (or /tmp) named prefix-XXXXXX; empty
// when it cannot be made.
inline std::filesystem::path MakeWorkFolder(const char *prefix)
{
    const char *base = std::getenv("BENCH_PHONE_DIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Writes the phone, then files of 100 bytes each in a/many/ (sparse: only
// their sizes count). False when a file cannot be made.
inline bool WriteFullPhone(const std::filesystem::path &dir, const easymoto::PhoneContents &contents,
                           std::int64_t files)
{
    easymoto::writeDirectoryPhone(dir, contents);
    const std::filesystem::path many = dir / "a" / "many";
    std::filesystem::create_directories(many);
    for (std::int64_t i = 0; i < files; ++i) {
        // Not "f" + std::to_string(i): GCC 12 warns (-Wrestrict) on that when inlined.
        const std::string name = (many / "f").string() + std::to_string(i);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool sized = fd >= 0 && ::ftruncate(fd, 100) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized)
            return false;
    }
    return true;
}

} // namespace bench
