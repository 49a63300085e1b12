// SPDX-License-Identifier: GPL-3.0-or-later
// How a session's end reaches the program.
#pragma once

namespace TerminationSignals {

// Makes SIGTERM and SIGINT end the event loop, so the program leaves the
// normal way, exit status 0, as when its window is closed. Call it once the
// application object exists.
void QuitEventLoop();

} // namespace TerminationSignals
