// SPDX-License-Identifier: GPL-3.0-or-later
// Where our windows open.
#pragma once

class QWidget;

namespace Placement {

// Places a top-level window at the centre of the whole desktop, never at a
// negative position.
void CenterOnDesktop(QWidget *window);

} // namespace Placement
