// SPDX-License-Identifier: GPL-3.0-or-later
// Which Qt platform the program runs on.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The Qt platform to ask for, given QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY; empty where there is no display at all. An X display wins over
// Wayland because only there can the window stay on top and centre itself.
std::string Choose(std::string_view requested, std::string_view display, std::string_view wayland);

} // namespace Platform
