// SPDX-License-Identifier: GPL-3.0-or-later
#include "PollTest.h"

#include "FormFixture.h"
#include "MessageBox.h"
#include "ModalDriver.h"

#include <QApplication>
#include <QTest>

#include <climits>

using Bytes = std::vector<std::uint8_t>;

namespace {

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

// Puts one character at each even offset of a 17-byte record and leaves zeros between them. Nine
// characters fit, at offsets 0 to 16, so "KS31_TEST" fills it exactly; the loop drops anything
// longer.
Bytes FlexRecord(const std::string &text)
{
    Bytes record(17, 0);
    for (std::size_t i = 0; i < text.size() && 2 * i < record.size(); ++i)
        record[2 * i] = static_cast<std::uint8_t>(text[i]);
    return record;
}

// The text starts after four zero bytes. The copy does not clip, so a caller may pass at most 21
// characters, the length of "KS31.R02.14_TEST_0911".
Bytes VersionRecord(const std::string &text)
{
    Bytes record(25, 0);
    std::copy(text.begin(), text.end(), record.begin() + 4);
    return record;
}

// The leading byte brings an eight-byte block to the nine bytes that Seem_Read(4,1,0,9) asks for.
// The block is taken by value, so the shared constants stay unchanged.
Bytes ImeiRecord(Bytes block)
{
    block.insert(block.begin(), 8);
    return block;
}

// A connected phone: its records and its free space.
FakeEasyMoto::Script Phone(const std::string &flex, const std::string &version, const Bytes &block, std::int32_t freeA,
                           std::int32_t freeC)
{
    FakeEasyMoto::Script script;
    script.status = 1;
    script.records = {{279, FlexRecord(flex)}, {722, VersionRecord(version)}, {4, ImeiRecord(block)}};
    // Given in bytes, while the labels show kilobytes: /a/ goes to Label11 and /c/ to Label12.
    script.freeSpace = {{"/a/", freeA}, {"/c/", freeC}};
    return script;
}

const Bytes FirstImei = {0x1A, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00};   // 123456789012305
const Bytes SecondImei = {0x9A, 0x78, 0x56, 0x34, 0x12, 0x90, 0x78, 0x00};  // 987654321098700
const Bytes FailingImei = {0x1A, 0x32, 0x54, 0xC6, 0x98, 0x1B, 0x32, 0x00}; // names 'B'

// The order is flex, version, IMEI, /a/, /c/. Tests index into it, as with before[2] for the IMEI,
// so a new label belongs at the end.
QStringList ValueTexts(const TForm1 &form)
{
    return {form.Label6->text(), form.Label7->text(), form.Label8->text(), form.Label11->text(), form.Label12->text()};
}

QColor StatusColor(const TForm1 &form)
{
    return form.Label2->palette().color(QPalette::WindowText);
}

} // namespace

void PollTest::kilobyteText_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("text");
    // Halves round to the even neighbour: 1536 bytes are 1.5 and give 2, but 2560 are 2.5 and also
    // give 2. A negative value that rounds to zero shows no minus sign, and the INT_MAX and
    // INT_MIN rows cover both ends of the range.
    const std::pair<int, const char *> cases[] = {
        {0, "0 kb"},    {512, "0 kb"},    {1023, "1 kb"},          {1024, "1 kb"},
        {1536, "2 kb"}, {2560, "2 kb"},   {3584, "4 kb"},          {-1, "0 kb"},
        {-512, "0 kb"}, {-1536, "-2 kb"}, {INT_MAX, "2097152 kb"}, {INT_MIN, "-2097152 kb"},
    };
    for (const auto &[bytes, text] : cases)
        QTest::addRow("%d", bytes) << bytes << QString::fromLatin1(text);
}

void PollTest::kilobyteText()
{
    QFETCH(int, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(KilobyteText(bytes)), text);
}

void PollTest::callsPerTick_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("no phone") << 0 << QStringList{"P2K_GetStatus"};
    // The flex and version reads each follow a status query of their own; the IMEI and free-space
    // calls do not.
    QTest::newRow("phone") << 1
                           << QStringList{"P2K_GetStatus",          "P2K_GetStatus",         "Seem_Read(279,1,1,17)",
                                          "P2K_GetStatus",          "Seem_Read(722,1,0,25)", "Seem_Read(4,1,0,9)",
                                          "File_GetFreeSpace(/a/)", "File_GetFreeSpace(/c/)"};
    // With -1 both queries are still made, but the reads of 279 and 722 are skipped.
    QTest::newRow("phone not answering") << -1 << QStringList{"P2K_GetStatus",          "P2K_GetStatus",
                                                              "P2K_GetStatus",          "Seem_Read(4,1,0,9)",
                                                              "File_GetFreeSpace(/a/)", "File_GetFreeSpace(/c/)"};
}

void PollTest::callsPerTick()
{
    QFETCH(int, status);
    QFETCH(QStringList, calls);
    auto script = Phone("FLEX", "VERSION", FirstImei, 2048, 1024);
    script.status = status;
    FormFixture fixture(script);
    fixture.tick();
    QStringList log;
    for (const std::string &call : FakeEasyMoto::Log())
        log << QString::fromStdString(call);
    // Comparing whole lists checks order and count too, so one extra query in a tick fails the
    // row.
    QCOMPARE(log, calls);
}

void PollTest::displayFollowsThePhone()
{
    // One fixture serves all four stages, since each checks what the tick changes or keeps of the
    // labels left by the stage before.
    FormFixture fixture;
    TForm1 &form = *fixture.form1;

    // Nothing attached: red status, values untouched.
    for (int i = 0; i < 2; ++i)
        fixture.tick();
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
    QCOMPARE(StatusColor(form), Red);
    QCOMPARE(ValueTexts(form), QStringList(5, QString()));

    // Attached: all five values, then the green status.
    FakeEasyMoto::Answers() = Phone("KS31_TEST", "KS31.R02.14_TEST_0911", FirstImei, 3 * 1024 * 1024, 700 * 1024);
    fixture.tick();
    // 3 * 1024 * 1024 bytes are 3072 kb, and 700 * 1024 are 700 kb.
    const QStringList firstPhone = {"KS31_TEST", "KS31.R02.14_TEST_0911", "123456789012305", "3072 kb", "700 kb"};
    QCOMPARE(ValueTexts(form), firstPhone);
    QCOMPARE(form.Label2->text(), QStringLiteral("Подключён"));
    QCOMPARE(StatusColor(form), Green);
    // Auto-sized labels follow their text.
    QCOMPARE(form.Label8->size(), form.Label8->sizeHint());
    QVERIFY(form.Label8->width() > 3);

    // Removed: the last values stay beside the red status.
    FakeEasyMoto::Answers().status = 0;
    fixture.tick();
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
    QCOMPARE(StatusColor(form), Red);
    QCOMPARE(ValueTexts(form), firstPhone);

    // Another phone: every value is overwritten.
    FakeEasyMoto::Answers() = Phone("KS26_DEMO", "OTHER_VERSION_0000001", SecondImei, 0, -1536);
    fixture.tick();
    QCOMPARE(ValueTexts(form), (QStringList{"KS26_DEMO", "OTHER_VERSION_0000001", "987654321098700", "0 kb", "-2 kb"}));
    QCOMPARE(StatusColor(form), Green);
    QVERIFY(form.Label2->font().bold());
}

// Only status 0 shows as disconnected. At -1 the flex and version labels read "N/A" although the
// script holds texts for them, while the IMEI and free space are filled in as usual.
void PollTest::negativeStatusCountsAsConnected()
{
    auto script = Phone("FLEX", "VERSION", FirstImei, 1024, 2048);
    script.status = -1;
    FormFixture fixture(script);
    fixture.tick();
    QCOMPARE(ValueTexts(*fixture.form1), (QStringList{"N/A", "N/A", "123456789012305", "1 kb", "2 kb"}));
    QCOMPARE(fixture.form1->Label2->text(), QStringLiteral("Подключён"));
    QCOMPARE(StatusColor(*fixture.form1), Green);
}

void PollTest::labelsShowRecordTextsUpToTheFirstZero()
{
    // Zero bytes end the shown text; Windows-1251 bytes decode to Cyrillic;
    // markup from the phone is shown as it is, never interpreted.
    std::string version = "\xCF\xF0\xEE\xE1\xE0 \xB8\xA8 <b>x</b>";
    // The explicit length keeps the zeros in the string, so all nine character places are set.
    // Zeros at the odd offsets do not end the text; the one in the fourth character's place does.
    FormFixture fixture(Phone(std::string("R3X\0\0\0\0\0\0", 9), version, FirstImei, 0, 0));
    fixture.tick();
    QCOMPARE(fixture.form1->Label6->text(), QStringLiteral("R3X"));
    QCOMPARE(fixture.form1->Label7->text(), QStringLiteral("Проба ёЁ <b>x</b>"));
    QCOMPARE(fixture.form1->Label7->textFormat(), Qt::PlainText);
}

void PollTest::failingImeiLeavesLaterLabelsAndOpensOneErrorBox()
{
    FormFixture fixture(Phone("FIRST", "FIRST_VERSION", FirstImei, 1024, 1024));
    TForm1 &form = *fixture.form1;
    fixture.tick();
    const QStringList before = ValueTexts(form);

    FakeEasyMoto::Answers() = Phone("SECOND", "SECOND_VERSION", FailingImei, 4096, 4096);
    FakeEasyMoto::Answers().status = 1;
    // Has to exist before the failing ticks, because its timer is what notices the box and runs
    // the action below.
    ModalDriver driver;
    bool boxWasOpen = false;
    driver.onBox([&](QWidget *box) {
        // More failing ticks while the box is open add no second box.
        for (int i = 0; i < 3; ++i)
            fixture.tick();
        // Gives a wrongly requested second box the chance to open, so that the check on the next
        // line would see it on top.
        QCoreApplication::processEvents();
        boxWasOpen = QApplication::activeModalWidget() == box;
        ModalDriver::close(box);
    });
    // The status had been red before; make it red again to see it is kept.
    FakeEasyMoto::Answers().statuses = {0};
    // The single entry in statuses answers this tick's only query; later ticks fall back to
    // status, which is 1.
    fixture.tick();
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));

    // With the three ticks inside the action, five ticks fail before the box closes, yet one box
    // is expected.
    fixture.tick();
    fixture.tick();
    // Flex and version are written before the IMEI fails. Whatever comes after it keeps its old
    // state: free space still reads 1 kb instead of 4, and the status stays red.
    QCOMPARE(form.Label6->text(), QStringLiteral("SECOND"));
    QCOMPARE(form.Label7->text(), QStringLiteral("SECOND_VERSION"));
    QCOMPARE(form.Label8->text(), before[2]);
    QCOMPARE(form.Label11->text(), before[3]);
    QCOMPARE(form.Label12->text(), before[4]);
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
    QCOMPARE(StatusColor(form), Red);

    QTRY_VERIFY(boxWasOpen);
    // The box must be gone before the last tick of this test, since a failure while it is open
    // adds no new one.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(driver.seen().size(), std::size_t(1));
    // Refers into the driver's own vector, so use it only before the next box is recorded; growth
    // may move the elements.
    const SeenModal &box = driver.seen().front();
    QCOMPARE(box.text, QStringLiteral("'B' is not a valid integer value."));
    QCOMPARE(box.title, QStringLiteral("Kestrion"));
    QCOMPARE(box.icon, QMessageBox::Critical);

    // Once the box is closed, the next failure is shown again.
    fixture.tick();
    QTRY_COMPARE(driver.seen().size(), std::size_t(2));
}

// The rows pin the rule to the last character's code: a full stop is added only when that code is
// above the one for '.'. So '-', just below, adds nothing, '/', just above, does, and an empty
// message stays empty.
void PollTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "'B' is not a valid integer value"
                            << "'B' is not a valid integer value.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("before full stop") << "Done-"
                                      << "Done-";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("empty") << ""
                           << "";
}

void PollTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(MessageBox::ErrorText(message), shown);
}

void PollTest::ticksGoOnUnderAMessageBox()
{
    FormFixture fixture(Phone("FLEX", "VERSION", FirstImei, 1024, 1024));
    TForm1 &form = *fixture.form1;
    FakeEasyMoto::Answers().status = 0;
    ModalDriver driver;
    driver.onBox([&](QWidget *box) {
        // The box's own loop delivers the timer's ticks: let them come fast.
        form.Timer1->setInterval(10);
        FakeEasyMoto::Answers().status = 1;
        // A failed check returns from this lambda only. The driver then closes the box itself, so
        // the click below still comes back.
        QTRY_COMPARE(form.Label2->text(), QStringLiteral("Подключён"));
        // Needs no waiting: a tick writes the values before it turns the status to connected.
        QCOMPARE(form.Label8->text(), QStringLiteral("123456789012305"));
        FakeEasyMoto::Answers().status = 0;
        QTRY_COMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
        // Back to an hour, so that no timer tick alters the labels during the remaining checks.
        form.Timer1->setInterval(3600 * 1000);
        ModalDriver::close(box);
    });
    // Returns only after the action has closed the box, so the action must be registered first and
    // the checks below can compare at once.
    form.Button9->click();
    QCOMPARE(driver.messages(), std::vector<QString>{QStringLiteral("Пока не работает!!!")});
    QCOMPARE(form.Label2->text(), QStringLiteral("Не подключён"));
}
