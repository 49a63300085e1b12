// SPDX-License-Identifier: GPL-3.0-or-later
// Fresh windows over a fresh fake for every test, as start-up builds them.
#pragma once

#include "FakeEasyMoto.h"
#include "Forms.h"
#include "PhoneLink.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <utility>

// The phone the windows meet, reset before they are made.
struct FreshFake {
    explicit FreshFake(FakeEasyMoto::Script script)
    {
        FakeEasyMoto::Reset(std::move(script));
        PhoneLink::PhoneOnline = false;
    }
};

struct FormFixture : FreshFake, Forms {
    explicit FormFixture(FakeEasyMoto::Script script = {})
        : FreshFake(std::move(script))
    {
        // Ticks come only when a test sends them.
        form1->Timer1->setInterval(3600 * 1000);
        FakeEasyMoto::ClearLog();
    }

    // One tick through the timer's own connection, as the event loop delivers it.
    void tick() const
    {
        QTimerEvent event(form1->Timer1->timerId());
        QCoreApplication::sendEvent(form1->Timer1, &event);
    }
};
