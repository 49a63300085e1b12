// SPDX-License-Identifier: GPL-3.0-or-later
// Watches for modal windows the code under test opens, records them and acts
// on each: by default it closes message boxes with their default button.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

struct SeenModal {
    QString objectName;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalDriver {
public:
    using Action = std::function<void(QWidget *modal)>;

    ModalDriver();

    // The next message box, or the next other modal window, gets this action
    // instead of being closed at once.
    void onBox(Action action) { boxActions_.push_back(std::move(action)); }
    void onDialog(Action action) { dialogActions_.push_back(std::move(action)); }

    const std::vector<SeenModal> &seen() const { return seen_; }
    std::vector<QString> messages() const;
    void clear() { seen_.clear(); }

    // Presses the box's default button (a message box) or rejects a dialog.
    static void close(QWidget *modal);

private:
    void poll();

    QTimer timer_;
    std::vector<QWidget *> handling_;
    std::deque<Action> boxActions_;
    std::deque<Action> dialogActions_;
    std::vector<SeenModal> seen_;
};
