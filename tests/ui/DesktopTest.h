// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Checks text contrast under a dark palette and the platform chosen.
class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    void darkPaletteKeepsTextsReadable();
    void platformChoice_data();
    void platformChoice();
};
