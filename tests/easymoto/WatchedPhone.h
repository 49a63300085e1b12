// SPDX-License-Identifier: GPL-3.0-or-later
// A directory phone served as the library serves it: a PhoneService with its
// announcing thread started, and the phone's first announcement waited for.
#pragma once

#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "PhoneService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace easymoto::test {

class WatchedPhone {
public:
    // prepare adds to the demo phone before the library first sees it.
    explicit WatchedPhone(const std::function<void(const fs::path &dir)> &prepare = {})
    {
        fs::create_directories(box());
        writeDirectoryPhone(dir(), demoContents());
        if (prepare)
            prepare(dir());
        service_.emplace(
            std::make_unique<Phone>(std::make_unique<DirectoryStore>(dir()), std::chrono::milliseconds(0)));
        EXPECT_EQ(service_->start([this] { log_.record(); }), EASYMOTO_OK);
        EXPECT_TRUE(log_.waitForCalls(1));
    }
    ~WatchedPhone()
    {
        service_.reset(); // the thread stops before the directory goes
    }
    WatchedPhone(const WatchedPhone &) = delete;
    WatchedPhone &operator=(const WatchedPhone &) = delete;

    fs::path box() const { return temp_.path() / "box"; }
    fs::path dir() const { return box() / "phone"; }
    PhoneService &service() { return *service_; }
    CallbackLog &log() { return log_; }

    std::int32_t freeSpace(const std::string &drive) { return service_->freeSpace(("/" + drive + "/").c_str()); }

    // The library's answer at the very next call equals a fresh count.
    ::testing::AssertionResult exact(const std::string &drive)
    {
        const std::int32_t figure = freeSpace(drive);
        const std::int32_t fresh = freshFree(dir(), drive);
        if (figure == fresh)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "drive " << drive << ": the library says " << figure << " bytes free, a fresh count " << fresh;
    }

private:
    TempDir temp_;
    CallbackLog log_; // outlives the service, whose thread calls it
    std::optional<PhoneService> service_;
};

} // namespace easymoto::test
