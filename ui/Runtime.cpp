// SPDX-License-Identifier: GPL-3.0-or-later
#include "Runtime.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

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
        KeepDesignLook(this);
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

// The write end of the socket that carries a termination signal into the
// event loop: all a signal handler may touch is a lock-free atomic.
std::atomic<int> terminationSocket{-1};

extern "C" void OnTerminationSignal(int /*signal*/)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the socket is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(terminationSocket.load(), &byte, 1);
    errno = savedErrno;
}

// The size at which the design's faces draw, and the face that stands in for
// the bitmap-only "MS Sans Serif" elsewhere: of the scalable faces at hand its
// widths come closest to the design's, and LoadFonts loads it anyway.
constexpr int DesignDpi = 96;
constexpr const char *ScalableFace = "Tahoma";

// The light palette the windows were designed on, the same on every desktop.
QPalette DesignPalette()
{
    const QStyle *style = QApplication::style();
    if (style && style->name() == QLatin1String("fusion"))
        return style->standardPalette();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette(QColor(239, 239, 239));
}

// Re-applies a window's fonts whenever the window lands on a screen of another
// scale, from the fonts it was built with.
class ScreenFonts : public QObject {
public:
    explicit ScreenFonts(QWidget *window)
        : QObject(window)
        , window_(window)
    {
        designed_.emplace_back(window, window->font());
        for (QWidget *child : window->findChildren<QWidget *>())
            if (child->testAttribute(Qt::WA_SetFont))
                designed_.emplace_back(child, child->font());
        window->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends ScreenChangeInternal both when the window moves to another
        // screen and when its screen's scale changes.
        if (watched == window_ && (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show))
            apply();
        return false;
    }

private:
    void apply()
    {
        const qreal ratio = window_->devicePixelRatioF();
        const int dpi = window_->logicalDpiY();
        if (qFuzzyCompare(ratio, ratio_) && dpi == dpi_)
            return;
        ratio_ = ratio;
        dpi_ = dpi;
        for (const auto &[widget, font] : designed_)
            if (widget)
                widget->setFont(ScreenFont(font, ratio, dpi));
    }

    QWidget *window_;
    std::vector<std::pair<QPointer<QWidget>, QFont>> designed_;
    // What the fonts are built for.
    qreal ratio_ = 1.0;
    int dpi_ = DesignDpi;
};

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

QFont ScreenFont(const QFont &designed, qreal devicePixelRatio, int logicalDpi)
{
    if (qFuzzyCompare(devicePixelRatio, 1.0) && logicalDpi == DesignDpi)
        return designed;
    QFont font = designed;
    // A face of bitmap strikes only draws its small strike with scaled spacing.
    if (!QFontDatabase::isSmoothlyScalable(QFontInfo(designed).family()))
        font.setFamily(QString::fromLatin1(ScalableFace));
    // The forms are laid out in pixels: text sized in points would outgrow its
    // controls wherever a point is not 96/72 pixels.
    if (logicalDpi != DesignDpi && designed.pointSizeF() > 0)
        font.setPixelSize(qRound(designed.pointSizeF() * DesignDpi / 72.0));
    return font;
}

void KeepDesignLook(QWidget *window)
{
    // The design's colours (maroon values, blue and green or red status, black
    // on light blue) are chosen for the light face; on a dark desktop palette
    // they would be maroon on near-black.
    window->setPalette(DesignPalette());
    new ScreenFonts(window);
}

std::string_view ChoosePlatform(std::string_view requested, std::string_view display, std::string_view wayland)
{
    if (!requested.empty())
        return requested;
    // On a Wayland desktop with XWayland the window stays on top and centred
    // only as an X client.
    if (!display.empty())
        return "xcb";
    if (!wayland.empty())
        return "wayland";
    return {};
}

void QuitOnTerminationSignals()
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return;
    terminationSocket.store(ends[1]);
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, qApp);
    // Leaves every event loop, nested ones of open boxes included.
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::exit(0); });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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
