// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application title: taskbar entry and caption of every box we show.
inline constexpr const char *ApplicationTitle = "Kestrion";
