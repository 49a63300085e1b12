// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: status of the connected phone and the cleaning commands.
#pragma once

#include "ui_Unit1.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QTimer;

class TForm1 : public QWidget, public Ui::TForm1 {
public:
    explicit TForm1(QWidget *parent = nullptr);

    QTimer *Timer1 = nullptr;

    void FormCreate();
    void Timer1Timer();
    void Button1Click();
    void Button8Click();
    void Button5Click();
    void Button6Click();
    void Button4Click();
    void Button3Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
};

// The main window, set at start-up.
inline TForm1 *Form1 = nullptr;

// A free-byte count as the window shows it: kilobytes, rounded to nearest with
// ties to even, then " kb".
std::string KilobyteText(std::int32_t bytes);
