// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <algorithm>
#include <optional>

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
    SeenModal record{modal->objectName(), modal->windowTitle(), {}, {}};
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (box) {
        record.text = box->text();
        record.icon = box->icon();
    }
    seen_.push_back(record);
    std::deque<Action> &actions = box ? boxActions_ : dialogActions_;

    handling_.push_back(modal);
    std::optional<Action> action;
    if (!actions.empty()) {
        action = std::move(actions.front());
        actions.pop_front();
    }
    // Act from the event loop, not from inside this timer's slot: Qt does not
    // deliver a timer's next tick while its slot runs, and the action may open
    // further boxes that need the watch.
    QTimer::singleShot(0, [this, modal, guard = QPointer<QWidget>(modal), action = std::move(action)] {
        if (guard && action)
            (*action)(guard);
        // An action that stopped early must not leave the test waiting forever.
        if (guard && QApplication::activeModalWidget() == guard)
            close(guard);
        handling_.erase(std::remove(handling_.begin(), handling_.end(), modal), handling_.end());
    });
}
