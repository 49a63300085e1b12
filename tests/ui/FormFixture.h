// SPDX-License-Identifier: GPL-3.0-or-later
// Fresh windows over a fresh fake for every test, as start-up builds them.
#pragma once

#include "FakeEasyMoto.h"
#include "PhoneLink.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <memory>

struct FormFixture {
    explicit FormFixture(FakeEasyMoto::Script script = {})
    {
        FakeEasyMoto::Reset(std::move(script));
        PhoneLink::PhoneOnline = false;
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        Form1 = form1.get();
        Form2 = form2.get();
        // Ticks come only when a test sends them.
        form1->Timer1->setInterval(3600 * 1000);
        FakeEasyMoto::ClearLog();
    }

    ~FormFixture()
    {
        Form1 = nullptr;
        Form2 = nullptr;
    }

    // One tick through the timer's own connection, as the event loop delivers it.
    void tick() const
    {
        QTimerEvent event(form1->Timer1->timerId());
        QCoreApplication::sendEvent(form1->Timer1, &event);
    }

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};
