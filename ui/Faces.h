// SPDX-License-Identifier: GPL-3.0-or-later
// The faces the windows were designed in, and the faces that stand in for
// them on screens of another scale.
#pragma once

#include <QString>

class QFont;
class QWidget;

namespace Faces {

// Where the design's "MS Sans Serif" and "Tahoma" come from when the system
// does not list them.
inline constexpr const char *DesignFolder = "/usr/share/wine/fonts";

// What stands in for both where the design's faces are missing: of the common
// free faces, its caption widths come closest to the design's without
// exceeding them by more than a few percent, so every caption keeps its place.
inline constexpr const char *FallbackFace = "Liberation Sans";

// Registers the design's faces from the folder when the system lacks them,
// so that labels keep their designed widths, and the fallback face for
// wherever they are still missing.
void Load(const QString &folder = QString::fromLatin1(DesignFolder));

// The face a designed font is drawn in on a screen: the design's own where it
// draws at its designed size (device pixel ratio 1, 96 dpi); elsewhere a face
// that scales, at the designed size in pixels so that the layout holds.
QFont ForScreen(const QFont &designed, qreal devicePixelRatio, int logicalDpi);

// Gives a top-level window and its children the faces for the screen it is
// on, now and whenever it lands on a screen of another scale.
void FollowScreen(QWidget *window);

} // namespace Faces
