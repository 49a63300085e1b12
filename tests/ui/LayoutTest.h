// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Qt Test runs these slots in the order declared. The _data slot fills a table, and its namesake
// then runs once for each row.
class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowControls_data();
    void mainWindowControls();
    void mainWindowCreationOrderAndTabOrder();
    void mainWindowSettings();
    void initialStatusLine();
    void startupCallsTheLibraryOnceAndDoesNothingElse();
    void closingTheMainWindowEndsTheEventLoop();
    void dialogSettingsAndControls();
    void dialogListsItsFilesAfterTheWarning();
};
