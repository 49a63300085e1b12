// SPDX-License-Identifier: GPL-3.0-or-later
// The look our windows were designed with, kept on any desktop.
#pragma once

class QPalette;
class QWidget;

namespace DesignLook {

// The light palette the windows were designed on, the same on every desktop.
QPalette Palette();

// Gives one of our top-level windows the look it was designed with on any
// desktop: the light button-face colours whatever palette the desktop hands
// out, and faces that follow the scale of the screen the window is on.
void Keep(QWidget *window);

} // namespace DesignLook
