// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneService.h"

#include "DemoContents.h"
#include "DirectoryStore.h"
#include "MemoryStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace easymoto {

namespace {

std::chrono::milliseconds restartTimeFromEnvironment()
{
    const char *text = std::getenv("EASYMOTO_RESTART_MS");
    long value = 0;
    if (!text || !*text)
        return Phone::DefaultRestartTime;
    const char *end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // Up to ten minutes; anything else is a typing error, not a wish.
    if (error != std::errc{} || stop != end || value < 0 || value > 600000)
        return Phone::DefaultRestartTime;
    return std::chrono::milliseconds(value);
}

} // namespace

std::unique_ptr<Phone> phoneFromEnvironment()
{
    const auto restartTime = restartTimeFromEnvironment();
    const char *dir = std::getenv("EASYMOTO_PHONE");
    if (!dir || !*dir)
        return std::make_unique<Phone>(std::make_unique<MemoryStore>(demoContents()), restartTime);
    // Absolute now, so that the phone stays put if the program changes directory.
    std::error_code error;
    auto path = std::filesystem::absolute(dir, error);
    if (error)
        path = dir;
    // Said once: a mistyped path would otherwise look like a phone that is
    // simply not plugged in.
    if (const auto why = DirectoryStore::whyNotAPhone(path))
        std::fprintf(
            stderr,
            "libEasyMoto: EASYMOTO_PHONE is %s, which %s; the phone shows as not connected until one is there\n",
            path.c_str(), why->c_str());
    return std::make_unique<Phone>(std::make_unique<DirectoryStore>(std::move(path)), restartTime);
}

PhoneService::PhoneService(std::unique_ptr<Phone> phone)
    : phone_(std::move(phone))
{}

void PhoneService::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

PhoneService::~PhoneService()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // In a child forked since it started, the thread is the parent's: it
    // does not run here and cannot be joined.
    if (!thread_ || process_ != ::getpid()) {
        [[maybe_unused]] auto *parents = thread_.release();
        return;
    }
    wake();
    // A callback that ends the process runs on the thread itself: it cannot join itself.
    if (thread_->get_id() == std::this_thread::get_id())
        thread_->detach();
    else
        thread_->join();
}

std::int32_t PhoneService::start(std::function<void()> onAppear)
{
    if (!onAppear)
        return EASYMOTO_E_INVALID;
    const std::lock_guard lock(mutex_);
    onAppear_ = std::move(onAppear);
    if (!thread_ || process_ != ::getpid())
        return startThread();
    return EASYMOTO_OK;
}

std::int32_t PhoneService::startThread()
{
    // A child's thread handle is its parent's, let go unjoined, and so is
    // its eventfd, which would take the parent's wake-ups: it makes its own.
    [[maybe_unused]] auto *parents = thread_.release();
    wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Without an eventfd the thread could not be stopped.
    if (!wake_)
        return EASYMOTO_E_IO;
    process_ = ::getpid();
    thread_ = std::make_unique<std::thread>(&PhoneService::run, this);
    return EASYMOTO_OK;
}

template <typename Call> std::int32_t PhoneService::call(Call call)
{
    std::int32_t result = EASYMOTO_OK;
    bool appeared = false;
    {
        const std::lock_guard lock(mutex_);
        // A child forked since the thread started announces as any process does.
        if (thread_ && process_ != ::getpid())
            startThread();
        result = call(*phone_);
        // The caller saw a phone appear, which the thread announces.
        appeared = phone_->appeared();
    }
    if (appeared)
        wake();
    return result;
}

std::int32_t PhoneService::status()
{
    return call([](Phone &phone) { return phone.status(); });
}

std::int32_t PhoneService::restart()
{
    const std::int32_t result = call([](Phone &phone) { return phone.restart(); });
    // The thread now has a restart to finish.
    if (result == EASYMOTO_OK)
        wake();
    return result;
}

std::int32_t PhoneService::readRecord(std::int32_t seem, std::int32_t record, std::int32_t mode, std::int32_t count,
                                      std::uint8_t *buffer)
{
    return call([&](Phone &phone) { return phone.readRecord(seem, record, mode, count, buffer); });
}

std::int32_t PhoneService::deleteFile(const char *path)
{
    return call([path](Phone &phone) { return phone.deleteFile(path); });
}

std::int32_t PhoneService::freeSpace(const char *root)
{
    return call([root](Phone &phone) { return phone.freeSpace(root); });
}

void PhoneService::run()
{
    while (true) {
        std::unique_lock lock(mutex_);
        if (stopping_)
            return;
        if (phone_->takeAppearance()) {
            // Never call out while holding the lock: the callback may call us.
            const auto onAppear = onAppear_;
            lock.unlock();
            onAppear();
            continue;
        }
        const auto until = phone_->nextCheck();
        lock.unlock();
        sleep(until);
    }
}

void PhoneService::sleep(std::optional<Phone::Clock::time_point> until)
{
    pollfd waiting{wake_.get(), POLLIN, 0};
    int timeout = -1;
    if (until) {
        // Rounded up, so that the deadline has passed when we wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Phone::Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 600000));
    }
    while (::poll(&waiting, 1, timeout) < 0 && errno == EINTR) {}
    std::uint64_t count = 0;
    while (::read(wake_.get(), &count, sizeof count) > 0) {}
}

} // namespace easymoto
