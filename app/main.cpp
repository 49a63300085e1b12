// SPDX-License-Identifier: GPL-3.0-or-later
#include "Runtime.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts when it cannot reach a display; say why and leave instead.
bool DisplayAvailable()
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int, char *argv[])
{
    if (!DisplayAvailable()) {
        std::fputs("kestrion: no display available: start it in a graphical session (DISPLAY is not set)\n", stderr);
        return 1;
    }
    // The program takes no arguments: Qt sees only the program's name.
    int argc = 1;
    char *arguments[] = {argv[0], nullptr};
    QApplication application(argc, arguments);
    QApplication::setApplicationName(QString::fromLatin1(Runtime::ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrion.png")));
    Runtime::LoadFonts();

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2(&form1);
    Form2 = &form2;

    form1.show();
    return QApplication::exec();
}
