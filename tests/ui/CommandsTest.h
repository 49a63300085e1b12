// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Qt Test runs these private slots as test cases; buttons_data and smartCleaning_data run first
// and supply the rows for buttons and smartCleaning.
class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void buttons_data();
    void buttons();
    void refusedDeletionIsNamedNotReportedAsSuccess();
    void messageBoxLooksRight();
    void smartCleaning_data();
    void smartCleaning();
    void smartCleaningRepeatsAndKeepsTheDialogAsItWas();
    void smartCleaningIgnoresTheMemoAndEscape();
    void smartCleaningFromTheMainWindow();
};
