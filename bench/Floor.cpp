// SPDX-License-Identifier: GPL-3.0-or-later
// The floor: the least a Qt Widgets program with Kestrion's window does, from
// process start to its first frame and while it waits.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifdef FLOOR_LOAD_FONTS
#include "Faces.h"
#endif

int main(int, char *argv[])
{
    // Like the product: Qt sees only the program's name.
    int argc = 1;
    char *arguments[] = {argv[0], nullptr};
    QApplication application(argc, arguments);
#ifdef FLOOR_LOAD_FONTS
    Faces::Load();
#endif

    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(609, 213);
    QLabel label(QStringLiteral("Floor"), &window);
    label.move(8, 8);

    window.show();
    return QApplication::exec();
}
