// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Checks Windows1251::Decode for bytes 0x01 to 0xFF, with iconv as reference.
class Windows1251Test : public QObject {
    Q_OBJECT
private slots:
    void everyByteAsTheSystemConverterReadsIt();
};
