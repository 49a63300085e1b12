// SPDX-License-Identifier: GPL-3.0-or-later
// The guard around every event handler: an exception must never unwind
// through Qt, so it ends in the error box instead.
#pragma once

#include "MessageBox.h"

#include <QObject>
#include <QString>

#include <exception>

namespace Guard {

// Runs an event handler, turning what it throws into the error box.
template <typename Handler> void Run(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &error) {
        MessageBox::ReportError(QString::fromUtf8(error.what()));
    } catch (...) {
        MessageBox::ReportError(QStringLiteral("Unknown error"));
    }
}

// Connects a signal to a form's handler through the guard.
template <typename Sender, typename Signal, typename Form>
void Connect(Sender *sender, Signal signal, Form *form, void (Form::*handler)())
{
    QObject::connect(sender, signal, form, [form, handler] { Run([&] { (form->*handler)(); }); });
}

} // namespace Guard
