// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "Commands.h"
#include "DesignLook.h"
#include "Guard.h"
#include "MessageBox.h"
#include "PhoneLink.h"
#include "Placement.h"
#include "Unit2.h"
#include "Windows1251.h"

#include <QTimer>

#include <array>
#include <cmath>
#include <string_view>

namespace {

// Drives the main window: a one-second timer polls the phone link and refreshes the status labels,
// while the buttons restart the link, delete files on the phone, open the second form or show a
// message. Construction lays out and places the window, connects the handlers, then starts the
// link. Handlers run through Guard, so an exception from a phone call ends that handler and goes
// to the error box. The delete buttons share one path, DeleteCommand, and differ only in their
// file list and success text.
const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

// Changes the text colour in a copy of the label's palette, so its other colours stay as they
// were.
void SetFontColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Shows phone bytes in a label whose size follows its text.
void SetLabelText(QLabel *label, std::string_view bytes)
{
    label->setText(Windows1251::Decode(bytes));
    label->adjustSize();
}

// The text is already a QString, so unlike SetLabelText nothing is decoded from Windows-1251.
void SetStatus(QLabel *label, const QString &text, const QColor &color)
{
    label->setText(text);
    label->adjustSize();
    SetFontColor(label, color);
}

constexpr std::array<const char *, 5> CameraSounds = {
    "/a/mobile/system/shutter1.amr", "/a/mobile/system/shutter2.amr", "/a/mobile/system/shutter3.amr",
    "/a/mobile/system/shutter4.amr", "/a/mobile/system/shutter5.amr",
};
constexpr std::array<const char *, 1> AlarmClocks = {"ALARMCLOCK"};
constexpr std::array<const char *, 1> ToneDatabase = {"/a/mobile/audio/MyToneDB.db"};
constexpr std::array<const char *, 1> ItunesData = {"/a/itunes.dat"};
constexpr std::array<const char *, 1> UserDictionary = {"/a/iTAP_User_Dictionary"};

// Takes a span so that a single file and the five camera sounds go through the same call.
void DeleteCommand(std::span<const char *const> paths, const QString &successMessage)
{
    Commands::ReportDeletion(Commands::DeleteFiles(paths), successMessage);
}

} // namespace

std::string KilobyteText(std::int32_t bytes)
{
    // The quotient is exact; the default rounding mode sends halves to even.
    const long long kilobytes = std::llrint(static_cast<double>(bytes) / 1024.0);
    // Ties go to the even neighbour: 1536 bytes are 1.5 and give "2 kb", while 2560 are 2.5 and
    // also give "2 kb".
    return std::to_string(kilobytes) + " kb";
}

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Pins the size setupUi gave the form; the centring below works from it.
    setFixedSize(size());
    DesignLook::Keep(this);
    Placement::CenterOnDesktop(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Guard::Connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    // Button2 has no handler: it does nothing.
    Guard::Connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Guard::Connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    Guard::Connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    Guard::Connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    Guard::Connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    Guard::Connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    Guard::Connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    Guard::Connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    Guard::Connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);

    // Called directly, not by a signal, so it needs its own guard: an exception while the link
    // starts does not abort construction, and its error box waits for the event loop.
    Guard::Run([this] { FormCreate(); });
}

void TForm1::FormCreate()
{
    PhoneLink::PhoneStart();
}

void TForm1::Timer1Timer()
{
    using namespace PhoneLink;
    if (!PhoneConnected()) {
        SetStatus(Label2, QStringLiteral("Не подключён"), Red);
        // The other labels keep their last values while the phone is away.
        return;
    }
    // Each label is written right after its read, so an IMEI that fails to
    // convert leaves the flex and version of this tick in place.
    SetLabelText(Label6, PhoneFlex());
    SetLabelText(Label7, PhoneSoftwareVersion());
    SetLabelText(Label8, PhoneImei());
    SetLabelText(Label11, KilobyteText(PhoneFreeSpace("a")));
    SetLabelText(Label12, KilobyteText(PhoneFreeSpace("c")));
    // Set last, so a read that throws leaves the previous status showing.
    SetStatus(Label2, QStringLiteral("Подключён"), Green);
}

void TForm1::Button1Click()
{
    // Only failure is reported here; success shows at the next timer tick.
    PhoneLink::PhoneRestart();
    if (!PhoneLink::PhoneConnected())
        MessageBox::Show(Commands::NotConnectedMessage);
}

void TForm1::Button8Click()
{
    DeleteCommand(UserDictionary, QStringLiteral("Словарь очищен"));
}

void TForm1::Button5Click()
{
    DeleteCommand(ToneDatabase, QStringLiteral("MyToneDB.db успешно удалён"));
}

void TForm1::Button6Click()
{
    DeleteCommand(ItunesData, QStringLiteral("itunes.dat удалён"));
}

void TForm1::Button4Click()
{
    DeleteCommand(AlarmClocks, QStringLiteral("Будильники удалены!!! Не забудьте перезагрузить телефон"));
}

void TForm1::Button3Click()
{
    DeleteCommand(CameraSounds, QStringLiteral("Звуки фотокамеры удалены"));
}

void TForm1::Button7Click()
{
    // Forms sets Form2 after this window is constructed, before the event loop can deliver a
    // click.
    if (PhoneLink::PhoneConnected())
        Form2->exec();
    else
        MessageBox::Show(Commands::NotConnectedMessage);
}

void TForm1::Button9Click()
{
    MessageBox::Show(Commands::NotWorkingYetMessage);
}

void TForm1::Button10Click()
{
    MessageBox::Show(Commands::NotWorkingYetMessage);
}
