// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit2.h"

#include "Commands.h"
#include "DesignLook.h"
#include "Guard.h"
#include "Placement.h"

#include <QKeyEvent>

// Runs a fixed-size, always-on-top tool window where one button deletes a fixed file list and
// reports the result, and the other closes it.
TForm2::TForm2(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    // Must follow setupUi, because it freezes whatever size the window has by then.
    setFixedSize(size());
    DesignLook::Keep(this);
    // Placed once; Qt keeps a hidden window's place for its next showing.
    Placement::CenterOnDesktop(this);
    Button1->setFocus();

    Guard::Connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    Guard::Connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::Button2Click()
{
    close();
}

void TForm2::Button1Click()
{
    // The batch is one step: the bar goes from 0 to 1 when DeleteFiles returns, even if some files
    // failed.
    ProgressBar1->setMaximum(1);
    ProgressBar1->setValue(0);
    const QStringList failed = Commands::DeleteFiles(SmartCleanList);
    ProgressBar1->setValue(ProgressBar1->value() + 1);
    Commands::ReportDeletion(failed, QStringLiteral("Очищено!!!"));
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject() on plain Esc, so the key stops here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
