#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <algorithm>

ModalDriver::ModalDriver()
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

std::vector<QString> ModalDriver::messages() const
{
    std::vector<QString> texts;
    for (const SeenModal &modal : seen_)
        texts.push_back(modal.text);
    return texts;
}

void ModalDriver::close(QWidget *modal)
{
    if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->defaultButton())
        box->defaultButton()->click();
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

void ModalDriver::poll()
{
    // Windows being acted on are still modal while their action opens others.
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || std::find(handling_.begin(), handling_.end(), modal) != handling_.end())
        return;
    SeenModal record{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), {}, {}};
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        record.text = box->text();
        record.icon = box->icon();
    }
    seen_.push_back(record);

    handling_.push_back(modal);
    QPointer<QWidget> guard(modal);
    if (actions_.empty()) {
        close(modal);
    } else {
        const Action action = std::move(actions_.front());
        actions_.pop_front();
        action(modal);
        // An action that stopped early must not leave the test waiting forever.
        if (guard && QApplication::activeModalWidget() == guard)
            close(guard);
    }
    handling_.pop_back();
}
