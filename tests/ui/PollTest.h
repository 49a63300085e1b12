// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Tests what a poll of the phone does to the main window: the calls made, the labels and the error
// box. Slots ending in _data supply rows.
class PollTest : public QObject {
    Q_OBJECT
private slots:
    void kilobyteText_data();
    void kilobyteText();
    void callsPerTick_data();
    void callsPerTick();
    void displayFollowsThePhone();
    void negativeStatusCountsAsConnected();
    void labelsShowRecordTextsUpToTheFirstZero();
    void failingImeiLeavesLaterLabelsAndOpensOneErrorBox();
    void errorBoxText_data();
    void errorBoxText();
    void ticksGoOnUnderAMessageBox();
};
