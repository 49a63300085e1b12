// SPDX-License-Identifier: GPL-3.0-or-later
// What the delete commands of both windows share: delete a list of files,
// then ask once whether a phone answers, and say how it went.
#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace Commands {

inline const QString NotConnectedMessage = QStringLiteral("Телефон не подключён");
inline const QString NotWorkingYetMessage = QStringLiteral("Пока не работает!!!");

// Deletes every path in order, whatever the outcome of the others, and returns
// the paths that are still on the phone.
QStringList DeleteFiles(std::span<const char *const> paths);

// Asks the phone once, then shows exactly one message: not connected, the
// success message, or the files that could not be deleted.
void ReportDeletion(const QStringList &failedPaths, const QString &successMessage);

} // namespace Commands
