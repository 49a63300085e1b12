// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of poll ticks and clicks against a phone that comes and goes,
// restarts and sends broken records: no crash, no leak, never a pile of error
// boxes, every failing tick accounted for, and memory that stays flat.
#include "FakeEasyMoto.h"
#include "Forms.h"
#include "PhoneLink.h"
#include "TestApplication.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRION_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRION_ASAN 1
#endif
#endif
#ifdef KESTRION_ASAN
// The sanitizer runtime's own; GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(); // NOLINT(bugprone-reserved-identifier)
#else
#include <malloc.h>
#endif

// AddressSanitizer keeps freed memory in a 256 MB quarantine; a small one
// keeps the run's resident size near the plain build's.
extern "C" const char *__asan_default_options() // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
{
    return "quarantine_size_mb=4";
}

namespace {

constexpr int DefaultTicks = 20000;
constexpr int TicksPerClick = 10; // 2,000 clicks
// Over the 18,000 ticks after the warm-up: a leak of 250 bytes a tick fails.
constexpr long MaxGrowthKb = 4L * 1024;

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// What the program holds on the heap: what a leak adds to. The resident size
// also moves with the allocator's caches and, under AddressSanitizer, with
// its quarantine of freed blocks, so it is only reported.
long HeapInUseKb()
{
#ifdef KESTRION_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

const QString Connected = QStringLiteral("Подключён");

// The offscreen platform warns about window hints for every box it shows;
// thousands of those would bury the run's own messages.
QtMessageHandler testLog = nullptr;

void QuietLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        testLog(type, context, message);
}

// Drives the windows and closes every modal window they open, keeping count.
class Soak : public QObject {
public:
    explicit Soak(std::uint32_t seed)
        : random_(seed)
    {
        closer_.setInterval(0);
        connect(&closer_, &QTimer::timeout, this, [this] { Poll(); });
        closer_.start();
    }

    void Run();

    int messagesExpected = 0;
    int messagesSeen = 0;
    int errorBoxesExpected = 0;
    int errorBoxesSeen = 0;
    int failingTicks = 0;
    int droppedTicks = 0;
    int dialogsOpened = 0;
    int cleanings = 0;
    int ticks = DefaultTicks;
    long residentAfterWarmUp = 0;
    long residentAtEnd = 0;
    long heapAfterWarmUp = 0;
    long heapAtEnd = 0;
    std::vector<QString> faults;

    bool ErrorBoxBusy() const { return errorPending_ || errorOpen_; }

private:
    bool Chance(int percent) { return std::uniform_int_distribution(1, 100)(random_) <= percent; }
    int Pick(int count) { return std::uniform_int_distribution(0, count - 1)(random_); }
    std::size_t Index(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
    std::vector<std::uint8_t> Bytes(std::size_t maxLength);
    std::vector<std::uint8_t> ImeiRecord(bool withLetter);

    // The status the n-th query from now gets.
    static std::int32_t PeekStatus(std::size_t n)
    {
        const auto &script = FakeEasyMoto::Answers();
        return n < script.statuses.size() ? script.statuses[n] : script.status;
    }

    void ChangePhone();
    void Tick();
    void Click();
    void Poll();
    void HandleDialog();

    std::mt19937 random_;
    QTimer closer_;
    bool imeiThrows_ = false;
    bool errorPending_ = false;
    bool errorOpen_ = false;
    bool cleaningQueued_ = false;
    int dialogVisits_ = 0;
};

std::vector<std::uint8_t> Soak::Bytes(std::size_t maxLength)
{
    std::vector<std::uint8_t> bytes(Index(maxLength + 1));
    for (auto &byte : bytes)
        byte = static_cast<std::uint8_t>(Pick(256));
    return bytes;
}

// A length byte and eight bytes of two decimal digits each; with a letter,
// one of bytes 2 to 7, which hold only checked digits, becomes two letters.
std::vector<std::uint8_t> Soak::ImeiRecord(bool withLetter)
{
    std::vector<std::uint8_t> record{8};
    for (int i = 0; i < 8; ++i)
        record.push_back(static_cast<std::uint8_t>(Pick(10) | Pick(10) << 4));
    if (withLetter)
        record[2 + Index(6)] = static_cast<std::uint8_t>((10 + Pick(6)) | (10 + Pick(6)) << 4);
    return record;
}

void Soak::ChangePhone()
{
    auto &script = FakeEasyMoto::Answers();
    switch (Pick(9)) {
    case 0:
        script.statuses.clear();
        script.status = 1;
        break;
    case 1: script.status = 0; break;
    case 2: script.status = -1; break;
    case 3: {
        // Readable records; a short identity record leaves zeros, still digits.
        script.records[279] = Bytes(17);
        script.records[722] = Bytes(25);
        auto imei = ImeiRecord(false);
        imei.resize(Index(10));
        script.records[4] = imei;
        imeiThrows_ = false;
        break;
    }
    case 4:
        script.records[279] = Bytes(64);
        script.records[722] = Bytes(64);
        script.records[4] = ImeiRecord(true);
        imeiThrows_ = true;
        break;
    case 5:
        script.records.clear();
        imeiThrows_ = false;
        break;
    case 6:
        script.deleteResult = std::array{EASYMOTO_OK, EASYMOTO_E_NOT_FOUND, EASYMOTO_E_IO, EASYMOTO_E_REFUSED}[Pick(4)];
        break;
    case 7:
        script.freeSpace["/a/"] = static_cast<std::int32_t>(random_());
        script.freeSpace["/c/"] = std::array{INT32_MIN, -1, 0, 1023, INT32_MAX}[Pick(5)];
        break;
    default: script.freeSpace.clear(); break;
    }
}

void Soak::Tick()
{
    // Only PhoneImei throws, and only when the tick gets past its status query.
    if (PeekStatus(0) != 0 && imeiThrows_) {
        ++failingTicks;
        if (ErrorBoxBusy()) {
            ++droppedTicks;
        } else {
            ++errorBoxesExpected;
            errorPending_ = true;
        }
    }
    QTimerEvent event(Form1->Timer1->timerId());
    QCoreApplication::sendEvent(Form1->Timer1, &event);
}

void Soak::Click()
{
    switch (Pick(10)) {
    case 0: {
        // The restart request goes out when its status query is above zero;
        // the box shows when the query after it finds no phone.
        const bool restarts = PeekStatus(0) > 0;
        messagesExpected += PeekStatus(1) == 0;
        Form1->Button1->click();
        if (restarts) // The phone is away for a few queries, then back.
            FakeEasyMoto::Answers().statuses.assign(1 + Index(20), 0);
        return;
    }
    case 1:
        Form1->Button2->click(); // does nothing
        return;
    case 2:
        if (PeekStatus(0) == 0) {
            ++messagesExpected;
        } else {
            ++dialogsOpened;
            dialogVisits_ = 0;
        }
        Form1->Button7->click();
        return;
    default: {
        const std::array buttons{Form1->Button3, Form1->Button4, Form1->Button5, Form1->Button6,
                                 Form1->Button8, Form1->Button9, Form1->Button10};
        ++messagesExpected;
        buttons[Index(buttons.size())]->click();
        return;
    }
    }
}

void Soak::Poll()
{
    int errorBoxesOpen = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const auto *box = qobject_cast<QMessageBox *>(widget);
        errorBoxesOpen += box && box->isVisible() && box->icon() == QMessageBox::Critical;
    }
    if (errorBoxesOpen > 1)
        faults.push_back(QStringLiteral("%1 error boxes open at once").arg(errorBoxesOpen));

    QWidget *modal = QApplication::activeModalWidget();
    if (modal == Form2) {
        HandleDialog();
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return;
    if (!box->property("soakSeen").toBool()) {
        // Counted now, closed on a later turn of its loop.
        box->setProperty("soakSeen", true);
        if (box->icon() == QMessageBox::NoIcon) {
            ++messagesSeen;
        } else if (box->icon() == QMessageBox::Critical) {
            ++errorBoxesSeen;
            if (!errorPending_)
                faults.push_back(QStringLiteral("an error box no failing tick asked for: ") + box->text());
            errorPending_ = false;
            errorOpen_ = true;
            connect(box, &QObject::destroyed, this, [this] { errorOpen_ = false; });
        } else {
            faults.push_back(QStringLiteral("a box with an unexpected icon: ") + box->text());
        }
        return;
    }
    // The poll goes on under every box.
    if (Chance(30))
        Tick();
    box->defaultButton()->click();
}

void Soak::HandleDialog()
{
    ++dialogVisits_;
    if (Chance(20))
        Tick();
    if (cleaningQueued_)
        return;
    if (dialogVisits_ < 3 && Chance(50)) {
        // Queued, so that its box runs in the dialog's loop, not inside this poll.
        cleaningQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                ++cleanings;
                messagesExpected += PeekStatus(0) != 0;
                Form2->Button1->click();
                cleaningQueued_ = false;
            },
            Qt::QueuedConnection);
        return;
    }
    if (dialogVisits_ >= 2)
        Form2->Button2->click();
}

void Soak::Run()
{
    FakeEasyMoto::Answers().status = 1;
    const int warmUpTicks = ticks / 10;
    for (int tick = 1; tick <= ticks; ++tick) {
        if (Chance(5))
            ChangePhone();
        Tick();
        QCoreApplication::processEvents();
        if (tick % TicksPerClick == 0) {
            Click();
            QCoreApplication::processEvents();
        }
        // The fake records every call; this run is about the program's memory.
        FakeEasyMoto::ClearLog();
        if (tick == warmUpTicks || tick == ticks) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // From Qt 6.8 on, every error box adds its icon to the pixmap cache
            // under a new key, up to the cache's limit (10 MB): bounded, and
            // not ours, so it is emptied before the heap is read.
            QPixmapCache::clear();
            (tick == ticks ? residentAtEnd : residentAfterWarmUp) = ResidentKb();
            (tick == ticks ? heapAtEnd : heapAfterWarmUp) = HeapInUseKb();
        }
    }
    // A box asked for by the last ticks still opens and closes; bounded, in
    // case the box never comes.
    for (int turn = 0; turn < 1000 && (ErrorBoxBusy() || QApplication::activeModalWidget()); ++turn)
        QCoreApplication::processEvents();
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void ticksAndClicksWithAnUnrulyPhone()
    {
        const QByteArray seedText = qgetenv("KESTRION_SOAK_SEED");
        const std::uint32_t seed = seedText.isEmpty() ? 20240611U : seedText.toUInt();
        const int ticks = qEnvironmentVariableIsSet("KESTRION_SOAK_TICKS")
            ? std::max(qEnvironmentVariableIntValue("KESTRION_SOAK_TICKS"), 100)
            : DefaultTicks;
        qInfo("seed %u (set KESTRION_SOAK_SEED to repeat another run), %d ticks (KESTRION_SOAK_TICKS)", seed, ticks);

        testLog = qInstallMessageHandler(QuietLog);
        FakeEasyMoto::Reset();
        PhoneLink::PhoneOnline = false;
        const Forms forms;
        TForm1 &form1 = *forms.form1;
        const TForm2 &form2 = *forms.form2;
        // Only this test ticks the poll.
        form1.Timer1->setInterval(3600 * 1000);
        form1.show();

        Soak soak(seed);
        soak.ticks = ticks;
        soak.Run();

        qInfo("message boxes %d, error boxes %d, failing ticks %d (dropped while a box was busy %d), "
              "dialogs %d, cleanings %d; heap in use %ld kB after warm-up, %ld kB at the end; "
              "VmRSS %ld kB, %ld kB",
              soak.messagesSeen, soak.errorBoxesSeen, soak.failingTicks, soak.droppedTicks, soak.dialogsOpened,
              soak.cleanings, soak.heapAfterWarmUp, soak.heapAtEnd, soak.residentAfterWarmUp, soak.residentAtEnd);
        for (std::size_t i = 0; i < std::min<std::size_t>(soak.faults.size(), 10); ++i)
            qWarning("%s", qPrintable(soak.faults[i]));
        QVERIFY2(soak.faults.empty(), qPrintable(QStringLiteral("%1 faults").arg(soak.faults.size())));
        QCOMPARE(soak.messagesSeen, soak.messagesExpected);
        // Every failing tick opened the error box, or was dropped while one was pending or open.
        QCOMPARE(soak.errorBoxesSeen, soak.errorBoxesExpected);
        QCOMPARE(soak.errorBoxesExpected + soak.droppedTicks, soak.failingTicks);
        QVERIFY2(soak.droppedTicks > 0 && soak.dialogsOpened > 0 && soak.cleanings > 0,
                 "the run never reached some of the paths it is for");
        QVERIFY(!form2.isVisible());

        // Still a working window: a good phone fills it again.
        auto &script = FakeEasyMoto::Answers();
        script.statuses.clear();
        script.status = 1;
        script.records[4] = {8, 0x1A, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00};
        QTimerEvent event(form1.Timer1->timerId());
        QCoreApplication::sendEvent(form1.Timer1, &event);
        QCOMPARE(form1.Label2->text(), Connected);
        QCOMPARE(form1.Label8->text(), QStringLiteral("123456789012305"));

        QVERIFY(soak.heapAfterWarmUp > 0);
        QVERIFY2(soak.heapAtEnd - soak.heapAfterWarmUp < MaxGrowthKb,
                 qPrintable(QStringLiteral("the heap grew by %1 kB").arg(soak.heapAtEnd - soak.heapAfterWarmUp)));
        qInstallMessageHandler(testLog);
    }
};

int main(int argc, char *argv[])
{
    TestApplication application(argc, argv);
    SoakTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SoakTest.moc"
