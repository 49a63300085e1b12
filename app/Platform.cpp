// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform.h"

namespace Platform {

std::string Choose(std::string_view requested, std::string_view display, std::string_view wayland)
{
    if (!requested.empty())
        return std::string(requested);
    // On a Wayland desktop with XWayland the window stays on top and centred
    // only as an X client.
    if (!display.empty())
        return "xcb";
    if (!wayland.empty())
        return "wayland";
    return {};
}

} // namespace Platform
