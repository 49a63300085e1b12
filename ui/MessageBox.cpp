// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBox.h"

#include "ApplicationTitle.h"
#include "DesignLook.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace MessageBox {

namespace {

// A message box that places itself in the middle of the screen rather than
// over its parent.
class CenteredMessageBox : public QMessageBox {
public:
    CenteredMessageBox(Icon icon, const QString &text)
        : QMessageBox(icon, QString::fromUtf8(ApplicationTitle), text, NoButton, QApplication::activeWindow())
    {
        // Setting the modality resets the window flags, so it comes first.
        setWindowModality(Qt::ApplicationModal);
        // Our main window stays on top; a box without this could open behind it.
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setTextFormat(Qt::PlainText);
        DesignLook::Keep(this);
        QPushButton *ok = addButton(QStringLiteral("OK"), AcceptRole);
        setDefaultButton(ok);
        setEscapeButton(ok);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen *screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

// Set while an error box is queued or open.
bool errorBoxBusy = false;

} // namespace

void Show(const QString &text)
{
    CenteredMessageBox box(QMessageBox::NoIcon, text);
    box.exec();
}

QString ErrorText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ReportError(const QString &message)
{
    if (errorBoxBusy)
        return;
    errorBoxBusy = true;
    QMetaObject::invokeMethod(
        qApp,
        [text = ErrorText(message)] {
            CenteredMessageBox box(QMessageBox::Critical, text);
            box.exec();
            errorBoxBusy = false;
        },
        Qt::QueuedConnection);
}

} // namespace MessageBox
