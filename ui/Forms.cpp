// SPDX-License-Identifier: GPL-3.0-or-later
#include "Forms.h"

// Builds the main window before its child dialog and clears both globals before either is
// destroyed.
Forms::Forms()
    : form1(std::make_unique<TForm1>())
{
    Form1 = form1.get();
    form2 = std::make_unique<TForm2>(form1.get());
    Form2 = form2.get();
}

Forms::~Forms()
{
    Form2 = nullptr;
    Form1 = nullptr;
}
