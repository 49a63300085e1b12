// SPDX-License-Identifier: GPL-3.0-or-later
#include "Runtime.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <array>

namespace Runtime {

namespace {

// Windows-1251, bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> Windows1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// A message box that places itself in the middle of the screen rather than
// over its parent.
class CenteredMessageBox : public QMessageBox {
public:
    CenteredMessageBox(Icon icon, const QString &text)
        : QMessageBox(icon, QString::fromUtf8(ApplicationTitle), text, NoButton, QApplication::activeWindow())
    {
        // Setting the modality resets the window flags, so it comes first.
        setWindowModality(Qt::ApplicationModal);
        // Our main window stays on top; a box without this could open behind it.
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setTextFormat(Qt::PlainText);
        QPushButton *ok = addButton(QStringLiteral("OK"), AcceptRole);
        setDefaultButton(ok);
        setEscapeButton(ok);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen *screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

// Set while an error box is queued or open.
bool errorBoxBusy = false;

} // namespace

void LoadFonts()
{
    // The bundled "MS Sans Serif" has bitmap strikes only and no bold, which Qt
    // cannot embolden, so the bold captions are set in DejaVu Sans Bold, whose
    // widths at this size come closest.
    static constexpr std::array<std::pair<const char *, const char *>, 2> Faces = {{
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
    }};
    const QStringList families = QFontDatabase::families();
    for (const auto &[family, file] : Faces) {
        if (!families.contains(QString::fromLatin1(family)) && QFile::exists(QString::fromLatin1(file)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    // Where the faces are missing, a plain sans-serif of the same size stands in.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif"));
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("Sans Serif"));
}

void ShowMessage(const QString &text)
{
    CenteredMessageBox box(QMessageBox::NoIcon, text);
    box.exec();
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ReportError(const QString &message)
{
    if (errorBoxBusy)
        return;
    errorBoxBusy = true;
    QMetaObject::invokeMethod(
        qApp,
        [text = ErrorBoxText(message)] {
            CenteredMessageBox box(QMessageBox::Critical, text);
            box.exec();
            errorBoxBusy = false;
        },
        Qt::QueuedConnection);
}

QString DecodeWindows1251(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            break;
        if (byte < 0x80)
            text += QChar(byte);
        else if (byte < 0xC0)
            text += QChar(Windows1251High[byte - 0x80]);
        else
            text += QChar(char16_t(0x0410 + (byte - 0xC0)));
    }
    return text;
}

void SetLabelText(QLabel *label, std::string_view bytes)
{
    label->setText(DecodeWindows1251(bytes));
    label->adjustSize();
}

void CenterOnDesktop(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    const QSize size = window->frameGeometry().size();
    const int left = desktop.x() + (desktop.width() - size.width()) / 2;
    const int top = desktop.y() + (desktop.height() - size.height()) / 2;
    window->move(std::max(left, 0), std::max(top, 0));
}

} // namespace Runtime
