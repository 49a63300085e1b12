// SPDX-License-Identifier: GPL-3.0-or-later
// The application for window tests: headless unless the environment asks for
// a platform, with the program's title and faces.
#pragma once

#include "ApplicationTitle.h"
#include "Faces.h"

#include <QApplication>

class TestApplication : public QApplication {
public:
    TestApplication(int &argc, char **argv)
        : QApplication((UseOffscreenByDefault(), argc), argv)
    {
        setApplicationName(QString::fromLatin1(ApplicationTitle));
        // The fallback runs point this at a folder without the design's faces.
        Faces::Load(qEnvironmentVariable("KESTRION_TEST_DESIGN_FONTS", QString::fromLatin1(Faces::DesignFolder)));
    }

private:
    // Runs before QApplication picks its platform.
    static void UseOffscreenByDefault()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};
