// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace TerminationSignals {

namespace {

// The write end of the socket that carries a termination signal into the
// event loop: all a signal handler may touch is a lock-free atomic.
std::atomic<int> terminationSocket{-1};

extern "C" void OnTerminationSignal(int /*signal*/)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the socket is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(terminationSocket.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

void QuitEventLoop()
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return;
    terminationSocket.store(ends[1]);
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, qApp);
    // Leaves every event loop, nested ones of open boxes included.
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::exit(0); });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace TerminationSignals
