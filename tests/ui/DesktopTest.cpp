// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopTest.h"

#include "FormFixture.h"
#include "MessageBox.h"
#include "ModalDriver.h"
#include "Platform.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <cmath>

namespace {

// A dark palette as dark desktop themes hand it to Qt.
QPalette DarkPalette()
{
    // The constructor derives the roles not set below from this button colour, and setColor
    // without a group changes a role for active, inactive and disabled widgets alike.
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Window, QColor(42, 42, 42));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return dark;
}

// WCAG relative luminance and contrast ratio.
double Luminance(const QColor &color)
{
    // Channels run from 0 to 1 and are first turned from gamma-encoded sRGB into linear light,
    // since the weights apply only to linear values: 0.5 becomes about 0.214. The weights add up
    // to 1, so white gives 1 and black 0.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // Dividing the larger luminance by the smaller makes the order of the arguments irrelevant:
    // black and white give 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a widget without a background of its own is drawn on.
QColor Background(const QWidget *widget)
{
    // Climbs to the nearest ancestor that fills its background. Stopping at a window keeps
    // parentWidget from running out, as a widget without a parent is a window.
    while (!widget->isWindow() && !widget->autoFillBackground())
        widget = widget->parentWidget();
    return widget->palette().color(widget->backgroundRole());
}

// The design's pure red and green status colours are the exception: red
// reaches 4.5:1 against nothing lighter than #171717 and green against
// nothing darker than #f0f0f0. They keep the contrast they have on the
// design's face, which a dark desktop must not lower.
double Required(const QColor &text)
{
    // The match is exact, so a slightly different red or green must reach 4.5.
    if (text == QColor(255, 0, 0))
        return 3.47;
    if (text == QColor(0, 128, 0))
        return 4.46;
    return 4.5;
}

// Every text of a window: label and group box captions on what lies under
// them, button captions on the button, the memo's text on its base.
QStringList Unreadable(const QWidget *window)
{
    QStringList failures;
    // Lists the widget, both colours and the ratio: #008000 on #2a2a2a has luminances of about
    // 0.154 and 0.023, so 0.204 / 0.073 gives 2.79, which is below 4.46 and is reported.
    const auto check = [&failures](const QWidget *widget, const QColor &text, const QColor &background) {
        const double ratio = Contrast(text, background);
        if (ratio < Required(text))
            failures << QStringLiteral("%1 %2 on %3 (%4:1)")
                            .arg(widget->objectName(), text.name(), background.name())
                            .arg(ratio, 0, 'f', 2);
    };
    // The search covers nested children, shown or hidden, but not the window itself. Helper
    // widgets such as the memo's scroll bars match no branch.
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (qobject_cast<const QLabel *>(widget) || qobject_cast<const QGroupBox *>(widget))
            check(widget, widget->palette().color(QPalette::WindowText), Background(widget));
        else if (qobject_cast<const QPushButton *>(widget))
            check(widget, widget->palette().color(QPalette::ButtonText), widget->palette().color(QPalette::Button));
        else if (qobject_cast<const QPlainTextEdit *>(widget))
            check(widget, widget->palette().color(QPalette::Text), widget->palette().color(QPalette::Base));
    }
    return failures;
}

} // namespace

void DesktopTest::darkPaletteKeepsTextsReadable()
{
    // Saved here and put back by the guard, because a failing QCOMPARE returns early and later
    // tests would otherwise inherit the dark palette. The change comes before the fixture so that
    // the windows are built under it.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    const auto restore = qScopeGuard([&desktop] { QApplication::setPalette(desktop); });

    FakeEasyMoto::Script phone;
    phone.status = 1;
    phone.records = {{279, std::vector<std::uint8_t>(17, '1')}, {722, std::vector<std::uint8_t>(25, '2')}};
    phone.freeSpace = {{"/a/", 4096}, {"/c/", 2048}};
    FormFixture fixture(phone);
    // Not connected (red) first, then connected (green) with every value shown.
    QCOMPARE(Unreadable(fixture.form1.get()), QStringList());
    // The fixture starts with PhoneOnline false, so the red state is measured first. After the
    // tick, the next two checks prove that the connected state was reached before the colours are
    // measured again.
    PhoneLink::PhoneOnline = true;
    fixture.tick();
    QCOMPARE(fixture.form1->Label2->text(), QStringLiteral("Подключён"));
    QVERIFY(!fixture.form1->Label11->text().isEmpty());
    QCOMPARE(Unreadable(fixture.form1.get()), QStringList());
    QCOMPARE(Unreadable(fixture.form2.get()), QStringList());

    ModalDriver driver;
    // Starts out as a failure, so the final comparison cannot pass if the handler never runs.
    QStringList boxFailures = {QStringLiteral("no box seen")};
    // Registered before Show, since the handler both measures the box while it exists and closes
    // it.
    driver.onBox([&boxFailures](QWidget *box) {
        boxFailures = Unreadable(box);
        ModalDriver::close(box);
    });
    MessageBox::Show(QStringLiteral("Пока не работает!!!"));
    QCOMPARE(boxFailures, QStringList());
}

void DesktopTest::platformChoice_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("chosen");
    // Both displays are present here, and the X one wins.
    QTest::newRow("Wayland desktop with XWayland") << ""
                                                   << ":0"
                                                   << "wayland-0"
                                                   << "xcb";
    QTest::newRow("X desktop") << ""
                               << ":0"
                               << ""
                               << "xcb";
    QTest::newRow("Wayland only") << ""
                                  << ""
                                  << "wayland-0"
                                  << "wayland";
    QTest::newRow("nothing: Qt's own choice and message") << ""
                                                          << ""
                                                          << ""
                                                          << "";
    // Same two displays as in the first row, but the request outranks them.
    QTest::newRow("asked for Wayland") << "wayland"
                                       << ":0"
                                       << "wayland-0"
                                       << "wayland";
    QTest::newRow("asked for X") << "xcb"
                                 << ""
                                 << "wayland-0"
                                 << "xcb";
    QTest::newRow("asked for offscreen") << "offscreen"
                                         << ":0"
                                         << "wayland-0"
                                         << "offscreen";
    // The request comes back whole, semicolon list included, not cut down to one name.
    QTest::newRow("asked with options") << "wayland;xcb"
                                        << ":0"
                                        << "wayland-0"
                                        << "wayland;xcb";
}

void DesktopTest::platformChoice()
{
    QFETCH(QString, requested);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, chosen);
    const std::string platform =
        Platform::Choose(requested.toStdString(), display.toStdString(), wayland.toStdString());
    QCOMPARE(QString::fromStdString(platform), chosen);
}
