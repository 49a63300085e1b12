// SPDX-License-Identifier: GPL-3.0-or-later
// The program's two windows, made the way start-up makes them.
#pragma once

#include "Unit1.h"
#include "Unit2.h"

#include <memory>

// Owns the main window and, as its child, the smart-cleaning dialog; Form1 and
// Form2 name them for as long as they live.
struct Forms {
    Forms();
    ~Forms();
    Forms(const Forms &) = delete;
    Forms &operator=(const Forms &) = delete;

    std::unique_ptr<TForm1> form1;
    // Declared last so that it goes first: it is the main window's child.
    std::unique_ptr<TForm2> form2;
};
