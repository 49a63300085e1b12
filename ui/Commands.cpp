// SPDX-License-Identifier: GPL-3.0-or-later
#include "Commands.h"

#include "MessageBox.h"
#include "PhoneLink.h"

namespace Commands {

QStringList DeleteFiles(std::span<const char *const> paths)
{
    QStringList failed;
    for (const char *path : paths) {
        // A failed delete is only noted, and the loop goes on to the next path.
        if (!PhoneLink::PhoneDeleteFile(path))
            failed << QString::fromLatin1(path);
    }
    return failed;
}

void ReportDeletion(const QStringList &failedPaths, const QString &successMessage)
{
    // Asked before the list is looked at, so without a phone the user reads one clear reason and
    // not a list of files that failed because of it.
    if (!PhoneLink::PhoneConnected())
        MessageBox::Show(NotConnectedMessage);
    else if (failedPaths.isEmpty())
        MessageBox::Show(successMessage);
    else
        MessageBox::Show(QStringLiteral("Не удалось удалить:\n") + failedPaths.join(QLatin1Char('\n')));
}

} // namespace Commands
