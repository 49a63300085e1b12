// Window tests: headless unless the environment asks for a platform.
#include "CommandsTest.h"
#include "LayoutTest.h"
#include "PollTest.h"
#include "Runtime.h"

#include <QApplication>
#include <QTest>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(Runtime::ApplicationTitle));
    Runtime::LoadFonts();

    int failures = 0;
    LayoutTest layout;
    failures += QTest::qExec(&layout, argc, argv);
    PollTest poll;
    failures += QTest::qExec(&poll, argc, argv);
    CommandsTest commands;
    failures += QTest::qExec(&commands, argc, argv);
    return failures == 0 ? 0 : 1;
}
