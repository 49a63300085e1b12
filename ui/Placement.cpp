// SPDX-License-Identifier: GPL-3.0-or-later
#include "Placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Placement {

// Centres the window, frame included, on the virtual desktop that spans the screens: with two
// 1920-pixel screens side by side, an 800-pixel frame gets left = (3840 - 800) / 2 = 1520.
void CenterOnDesktop(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    const QSize size = window->frameGeometry().size();
    const int left = desktop.x() + (desktop.width() - size.width()) / 2;
    const int top = desktop.y() + (desktop.height() - size.height()) / 2;
    window->move(std::max(left, 0), std::max(top, 0));
}

} // namespace Placement
