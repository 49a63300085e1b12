// SPDX-License-Identifier: GPL-3.0-or-later
// The faces the windows were designed in, and the faces that stand in for
// them on screens of another scale.
#pragma once

#include <QtGlobal>

class QFont;
class QWidget;

namespace Faces {

// Registers the bundled "MS Sans Serif" and "Tahoma" faces when the system
// lacks them, so that labels keep their designed widths.
void Load();

// The face a designed font is drawn in on a screen: the design's own where it
// draws at its designed size (device pixel ratio 1, 96 dpi); elsewhere a face
// that scales, at the designed size in pixels so that the layout holds.
QFont ForScreen(const QFont &designed, qreal devicePixelRatio, int logicalDpi);

// Gives a top-level window and its children the faces for the screen it is
// on, now and whenever it lands on a screen of another scale.
void FollowScreen(QWidget *window);

} // namespace Faces
