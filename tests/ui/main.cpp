// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests.
#include "CommandsTest.h"
#include "DesktopTest.h"
#include "LayoutTest.h"
#include "PollTest.h"
#include "TestApplication.h"
#include "Windows1251Test.h"

#include <QApplication>
#include <QTest>

// Runs five test classes in turn under one TestApplication. A failing class does not stop the
// later ones.
int main(int argc, char *argv[])
{
    TestApplication application(argc, argv);

    int failures = 0;
    LayoutTest layout;
    failures += QTest::qExec(&layout, argc, argv);
    PollTest poll;
    failures += QTest::qExec(&poll, argc, argv);
    CommandsTest commands;
    failures += QTest::qExec(&commands, argc, argv);
    DesktopTest desktop;
    failures += QTest::qExec(&desktop, argc, argv);
    Windows1251Test windows1251;
    failures += QTest::qExec(&windows1251, argc, argv);
    // Reduced to 0 or 1 because many systems keep only eight bits of an exit code: 256 failures
    // would read as success.
    return failures == 0 ? 0 : 1;
}
