// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignLook.h"

#include "Faces.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace DesignLook {

QPalette Palette()
{
    const QStyle *style = QApplication::style();
    if (style && style->name() == QLatin1String("fusion"))
        return style->standardPalette();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette(QColor(239, 239, 239));
}

void Keep(QWidget *window)
{
    // The design's colours (maroon values, blue and green or red status, black
    // on light blue) are chosen for the light face; on a dark desktop palette
    // they would be maroon on near-black.
    window->setPalette(Palette());
    Faces::FollowScreen(window);
}

} // namespace DesignLook
