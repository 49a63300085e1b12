// SPDX-License-Identifier: GPL-3.0-or-later
// The boxes we show: the simple message box and the error box.
#pragma once

#include <QString>

namespace MessageBox {

// The simple message box: no icon, one "OK", modal, centred on the screen and
// above our always-on-top windows. Returns when the user has closed it.
void Show(const QString &text);

// The text of the error box: the message, with a full stop added when its
// last character sorts after ".".
QString ErrorText(const QString &message);

// Shows the error box for an error that left a handler. The box opens once
// the handler has returned, so the timer keeps ticking under it, and while
// one is pending or open further errors are dropped instead of piling up.
void ReportError(const QString &message);

} // namespace MessageBox
