// SPDX-License-Identifier: GPL-3.0-or-later
// The small layer between our forms and Qt: the message box, the error box,
// the guard around every event handler, and label texts from phone bytes.
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <string_view>

class QFont;
class QLabel;
class QWidget;

namespace Runtime {

// The application title: taskbar entry and caption of every box we show.
inline constexpr const char *ApplicationTitle = "Kestrion";

// Registers the bundled "MS Sans Serif" and "Tahoma" faces when the system
// lacks them, so that labels keep their designed widths.
void LoadFonts();

// The face a designed font is drawn in on a screen: the design's own where it
// draws at its designed size (device pixel ratio 1, 96 dpi); elsewhere a face
// that scales, at the designed size in pixels so that the layout holds.
QFont ScreenFont(const QFont &designed, qreal devicePixelRatio, int logicalDpi);

// Gives one of our top-level windows the look it was designed with on any
// desktop: the light button-face colours whatever palette the desktop hands
// out, and faces that follow the scale of the screen the window is on.
void KeepDesignLook(QWidget *window);

// The Qt platform to ask for, given QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY; empty where there is no display at all. An X display wins over
// Wayland because only there can the window stay on top and centre itself.
std::string_view ChoosePlatform(std::string_view requested, std::string_view display, std::string_view wayland);

// Makes SIGTERM and SIGINT end the event loop, so the program leaves the
// normal way, exit status 0, as when its window is closed.
void QuitOnTerminationSignals();

// The simple message box: no icon, one "OK", modal, centred on the screen and
// above our always-on-top windows. Returns when the user has closed it.
void ShowMessage(const QString &text);

// The text of the error box: the message, with a full stop added when its
// last character sorts after ".".
QString ErrorBoxText(const QString &message);

// Shows the error box for an error that left a handler. The box opens once
// the handler has returned, so the timer keeps ticking under it, and while
// one is pending or open further errors are dropped instead of piling up.
void ReportError(const QString &message);

// Runs an event handler; an exception must never unwind through Qt.
template <typename Handler> void Guard(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &error) {
        ReportError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("Unknown error"));
    }
}

// Connects a signal to a form's handler through the guard.
template <typename Sender, typename Signal, typename Form>
void Connect(Sender *sender, Signal signal, Form *form, void (Form::*handler)())
{
    QObject::connect(sender, signal, form, [form, handler] { Guard([&] { (form->*handler)(); }); });
}

// Decodes Windows-1251 bytes up to the first zero byte.
QString DecodeWindows1251(std::string_view bytes);

// Shows phone bytes in a label whose size follows its text.
void SetLabelText(QLabel *label, std::string_view bytes);

// Places a top-level window at the centre of the whole desktop, never at a
// negative position.
void CenterOnDesktop(QWidget *window);

} // namespace Runtime
