// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplicationTitle.h"
#include "Faces.h"
#include "Forms.h"
#include "Platform.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int, char *argv[])
{
    std::string platform =
        Platform::Choose(Environment("QT_QPA_PLATFORM"), Environment("DISPLAY"), Environment("WAYLAND_DISPLAY"));
    // Qt aborts when it cannot reach a display; say why and leave instead.
    if (platform.empty()) {
        std::fputs("kestrion: no display available: start it in a graphical session (DISPLAY is not set)\n", stderr);
        return 1;
    }
    // The program takes no arguments: Qt sees only the program's name and the
    // platform chosen for it.
    char platformOption[] = "-platform";
    char *arguments[] = {argv[0], platformOption, platform.data(), nullptr};
    int argc = 3;
    QApplication application(argc, arguments);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    // The desktop entry's name; on Wayland it is the window's app id.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kestrion.Kestrion"));
    TerminationSignals::QuitEventLoop();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrion.png")));
    Faces::Load();

    const Forms forms;
    forms.form1->show();
    return QApplication::exec();
}
