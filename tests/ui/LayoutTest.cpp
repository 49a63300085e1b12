// SPDX-License-Identifier: GPL-3.0-or-later
#include "LayoutTest.h"

#include "FormFixture.h"
#include "ModalDriver.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>

namespace {

const QColor WindowText(0, 0, 0);
const QColor Maroon(128, 0, 0);
const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

// QLabel, QPushButton and QGroupBox share no common caption accessor, hence the casts; other
// classes, such as the plain QFrame Bevel1, yield an empty text.
QString Caption(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    return {};
}

// Qt links the focus chain in a ring, so the walk starts after the window and ends on coming back
// to it. The condition sits at the end of the loop because widget equals window at the start.
QStringList FocusChain(QWidget *window)
{
    QStringList names;
    QWidget *widget = window;
    do {
        widget = widget->nextInFocusChain();
        if (widget->focusPolicy() & Qt::TabFocus)
            names << widget->objectName();
    } while (widget != window);
    return names;
}

} // namespace

void LayoutTest::mainWindowControls_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("cursor");

    const int none = Qt::ArrowCursor;
    const int hand = Qt::PointingHandCursor;
    // The row name doubles as the object name by which mainWindowControls finds the widget.
    // Rectangles are x, y, width, height within the parent: a 169 wide button at x 8 in a 185 wide
    // group box leaves 8 on each side.
    const auto row = [](const char *name, const char *cls, const char *parent, QRect rect, const QString &caption,
                        bool bold, QColor color, int cursor) {
        QTest::newRow(name) << QString::fromLatin1(cls) << QString::fromLatin1(parent) << rect << caption << bold
                            << color << cursor;
    };
    const char *form = "TForm1";
    row("Label8", "QLabel", form, {440, 200, 3, 13}, "", false, Maroon, none);
    row("Label7", "QLabel", form, {264, 200, 3, 13}, "", false, Maroon, none);
    row("Label6", "QLabel", form, {40, 200, 3, 13}, "", false, Maroon, none);
    row("Label3", "QLabel", form, {0, 200, 38, 13}, "Флекс:", false, WindowText, none);
    row("Label4", "QLabel", form, {200, 200, 59, 13}, "Версия ПО:", false, WindowText, none);
    row("Label5", "QLabel", form, {400, 200, 31, 13}, "Имей:", false, WindowText, none);
    // Runs from -8 to 641, past both sides of the 609 wide window, so the bevel's left and right
    // ends stay out of sight.
    row("Bevel1", "QFrame", form, {-8, 193, 649, 8}, "", false, WindowText, none);
    row("Label9", "QLabel", form, {200, 176, 52, 13}, "Свободно:", false, WindowText, none);
    row("Label10", "QLabel", form, {400, 176, 52, 13}, "Свободно:", false, WindowText, none);
    row("Label11", "QLabel", form, {256, 176, 3, 13}, "", false, Maroon, none);
    row("Label12", "QLabel", form, {456, 176, 3, 13}, "", false, Maroon, none);
    // Qt hands a parent's font down to its children, so the bold of a group box would reach the
    // buttons inside unless they set their own; the rows expect plain buttons but bold status
    // labels.
    row("GroupBox1", "QGroupBox", form, {0, 0, 185, 153}, "Меню программы", true, WindowText, none);
    row("Label1", "QLabel", "GroupBox1", {8, 128, 45, 13}, "Статус:", true, Blue, none);
    row("Label2", "QLabel", "GroupBox1", {56, 128, 85, 13}, "Не подключён", true, Red, none);
    row("Button1", "QPushButton", "GroupBox1", {8, 16, 169, 25}, "Перезагрузить", false, WindowText, hand);
    row("Button2", "QPushButton", "GroupBox1", {8, 48, 169, 25}, "О программе", false, WindowText, Qt::WhatsThisCursor);
    row("Button10", "QPushButton", "GroupBox1", {8, 80, 169, 25}, "Настройки", false, WindowText, none);
    // The drive letters of these two captions are Cyrillic.
    row("GroupBox2", "QGroupBox", form, {200, 0, 185, 177}, "Очистка диска \u0430:", true, WindowText, none);
    row("Button3", "QPushButton", "GroupBox2", {8, 16, 169, 25}, "Удалить звуки фотокамеры", false, WindowText, hand);
    row("Button4", "QPushButton", "GroupBox2", {8, 48, 169, 25}, "Удалить будильники", false, WindowText, hand);
    row("Button5", "QPushButton", "GroupBox2", {8, 80, 169, 25}, "Удалить MyToneDB", false, WindowText, hand);
    row("Button6", "QPushButton", "GroupBox2", {8, 112, 169, 25}, "Удалить Itunes.dat", false, WindowText, hand);
    row("Button7", "QPushButton", "GroupBox2", {8, 144, 169, 25}, "Умная очистка", false, WindowText, hand);
    row("GroupBox3", "QGroupBox", form, {400, 0, 185, 177}, "Очистка диска \u0441:", true, WindowText, none);
    // The trailing space is part of the caption, and a trimmed text would fail.
    row("Button8", "QPushButton", "GroupBox3", {8, 16, 169, 25}, "Очистить словарь ", false, WindowText, hand);
    row("Button9", "QPushButton", "GroupBox3", {8, 48, 169, 25}, "Полная очистка папки Wvin", false, WindowText, none);
}

void LayoutTest::mainWindowControls()
{
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(int, cursor);

    FormFixture fixture;
    auto *widget = fixture.form1->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(Caption(widget), caption);
    QCOMPARE(widget->font().bold(), bold);
    // The face actually used must have the weight asked for.
    QCOMPARE(QFontInfo(widget->font()).bold(), bold);
    QCOMPARE(widget->font().pointSize(), 8);
    // family() returns the name asked for, not the face found, so the font need not be installed.
    if (!bold)
        QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
    // The colour column counts only for labels and group boxes; buttons and the bevel carry a
    // value that is not compared.
    if (qobject_cast<QLabel *>(widget) || qobject_cast<QGroupBox *>(widget))
        QCOMPARE(widget->palette().color(QPalette::WindowText), color);
    QCOMPARE(int(widget->cursor().shape()), cursor);
    // The form is not shown, so isVisible would be false for every child; isVisibleTo tells
    // whether the widget would appear once the form does.
    QVERIFY(widget->isVisibleTo(fixture.form1.get()));
}

void LayoutTest::mainWindowCreationOrderAndTabOrder()
{
    FormFixture fixture;
    // Later siblings are drawn over earlier ones, so the order matters.
    const QStringList expected = {"Label8",  "Label7",    "Label6",    "Label3",    "Label4",
                                  "Label5",  "Bevel1",    "Label9",    "Label10",   "Label11",
                                  "Label12", "GroupBox1", "GroupBox2", "GroupBox3", "Timer1"};
    // children() keeps the order of creation unless a widget is raised or lowered. It includes
    // plain objects, which is how Timer1 gets into the list, and names not expected are skipped.
    QStringList created;
    for (const QObject *child : fixture.form1->children())
        if (expected.contains(child->objectName()))
            created << child->objectName();
    QCOMPARE(created, expected);

    // Follows the place on the form rather than the numbers: Button10 is third, as the last button
    // of the first group.
    const QStringList tabOrder = {"Button1", "Button2", "Button10", "Button3", "Button4",
                                  "Button5", "Button6", "Button7",  "Button8", "Button9"};
    QCOMPARE(FocusChain(fixture.form1.get()), tabOrder);

    auto *bevel = fixture.form1->findChild<QFrame *>(QStringLiteral("Bevel1"));
    QCOMPARE(bevel->frameShape(), QFrame::Panel);
    QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
}

void LayoutTest::mainWindowSettings()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form1;
    QCOMPARE(form.windowTitle(), QStringLiteral("Kestrion"));
    QCOMPARE(form.size(), QSize(609, 213));
    QCOMPARE(form.minimumSize(), QSize(609, 213));
    QCOMPARE(form.maximumSize(), QSize(609, 213));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSize(), 8);

    // The fixture has stretched this interval to an hour, so only a positive value can be asked of
    // it. The real 1000 ms is read from a form built without the fixture.
    QCOMPARE(form.Timer1->interval() > 0, true);
    QVERIFY(form.Timer1->isActive());
    QCOMPARE(TForm1().Timer1->interval(), 1000);

    // Centred on the whole desktop, never at a negative position.
    const QRect desktop = form.screen()->virtualGeometry();
    QVERIFY(form.x() >= 0 && form.y() >= 0);
    QVERIFY(qAbs(form.geometry().center().x() - desktop.center().x()) <= 2);
    QVERIFY(qAbs(form.geometry().center().y() - desktop.center().y()) <= 2);
}

void LayoutTest::initialStatusLine()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form1;
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
    QCOMPARE(form.Label2->palette().color(QPalette::WindowText), Red);
    // The object name is passed as the message, since a bare QVERIFY in a loop would not tell
    // which label failed.
    for (const QLabel *label : {form.Label6, form.Label7, form.Label8, form.Label11, form.Label12})
        QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName()));
    QVERIFY(!form.isVisible());
    QVERIFY(!fixture.form2->isVisible());
}

void LayoutTest::startupCallsTheLibraryOnceAndDoesNothingElse()
{
    // No fixture here: its constructor clears the log after the forms are made and would wipe out
    // the very P2K_Init entry this test looks for.
    FakeEasyMoto::Reset();
    TForm1 form;
    QCOMPARE(FakeEasyMoto::Log(), std::vector<std::string>{"P2K_Init"});
    QVERIFY(FakeEasyMoto::Callback() == &PhoneLink::PhoneEvent);
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
}

void LayoutTest::closingTheMainWindowEndsTheEventLoop()
{
    FormFixture fixture;
    fixture.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.form1.get()));
    // A zero timer fires only once events are processed, so the close happens inside exec rather
    // than before it.
    QTimer::singleShot(0, fixture.form1.get(), &QWidget::close);
    // Should the loop not end, fail instead of hanging.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // Exit code 99 differs from the expected 0, so a loop still running after ten seconds shows up
    // as a failed comparison.
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failsafe.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!fixture.form1->isVisible());
}

void LayoutTest::dialogSettingsAndControls()
{
    FormFixture fixture;
    TForm2 &dialog = *fixture.form2;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("???"));
    QCOMPARE(dialog.size(), QSize(433, 400));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    // Window types share bits, and Qt::Tool contains those of Qt::Dialog, so the type is compared
    // as a whole under the mask instead of being tested with a single &.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    QVERIFY(!dialog.isVisible());

    // Stacked without overlap: memo down to 345, buttons from 352 to 377, progress bar from 384 to
    // 400, the dialog's full height.
    QCOMPARE(dialog.Memo1->geometry(), QRect(0, 0, 433, 345));
    QCOMPARE(dialog.Button2->geometry(), QRect(120, 352, 75, 25));
    QCOMPARE(dialog.Button1->geometry(), QRect(216, 352, 75, 25));
    QCOMPARE(dialog.ProgressBar1->geometry(), QRect(0, 384, 433, 16));
    QCOMPARE(dialog.Button2->text(), QStringLiteral("Назад"));
    QCOMPARE(dialog.Button1->text(), QStringLiteral("Продолжить"));
    QVERIFY(!dialog.Button1->isDefault() && !dialog.Button2->isDefault());
    QCOMPARE(dialog.ProgressBar1->value(), 0);
    QCOMPARE(dialog.ProgressBar1->orientation(), Qt::Horizontal);

    QVERIFY(!dialog.Memo1->isReadOnly());
    QCOMPARE(dialog.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(dialog.Memo1->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(dialog.Memo1->palette().color(QPalette::Text), QColor(0, 0, 0));
    QCOMPARE(dialog.Memo1->palette().color(QPalette::Base), QColor(185, 209, 234));

    // Only the first three stops are fixed; further ones in the chain are not compared.
    QCOMPARE(FocusChain(&dialog).mid(0, 3), (QStringList{"Button1", "Button2", "Memo1"}));

    // First shown centred on the desktop, with the focus on "Продолжить".
    ModalDriver driver;
    QPoint firstPlace;
    // exec blocks until the dialog closes, so the checks run in handlers, one for each exec below,
    // and each ends the dialog with Button2Click.
    driver.onDialog([&](QWidget *modal) {
        QCOMPARE(modal, &dialog);
        // Focus arrives with window activation, through events, so the comparison is retried for a
        // while.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.Button1);
        const QRect desktop = dialog.screen()->virtualGeometry();
        QVERIFY(qAbs(dialog.frameGeometry().center().x() - desktop.center().x()) <= 2);
        QVERIFY(qAbs(dialog.frameGeometry().center().y() - desktop.center().y()) <= 2);
        firstPlace = dialog.pos();
        // Moved away from the centre so that the second handler can tell a kept position from a
        // fresh centring.
        dialog.move(firstPlace + QPoint(40, 30));
        dialog.Button2Click();
    });
    driver.onDialog([&](QWidget *) {
        QCOMPARE(dialog.pos(), firstPlace + QPoint(40, 30));
        dialog.Button2Click();
    });
    dialog.exec();
    dialog.exec();
    // Guards against handlers that never ran, whose checks would otherwise be silently missing.
    QCOMPARE(driver.seen().size(), std::size_t(2));
}

void LayoutTest::dialogListsItsFilesAfterTheWarning()
{
    FormFixture fixture;
    QStringList expected = {"Внимание!!! Данная процедура удалит из вашего телефона следующие ", "файлы:"};
    for (const char *path : SmartCleanList)
        expected << QString::fromLatin1(path);
    QCOMPARE(fixture.form2->Memo1->toPlainText().split(QLatin1Char('\n')), expected);
    // The two warning lines and 37 paths make 39, so adding or removing a path means changing
    // these numbers as well.
    QCOMPARE(expected.size(), 39);
    QCOMPARE(SmartCleanList.size(), std::size_t(37));
    // Skips the two warning lines; a set drops duplicates, so 37 left means that no path occurs
    // twice.
    QCOMPARE(QSet<QString>(expected.begin() + 2, expected.end()).size(), 37);
}
