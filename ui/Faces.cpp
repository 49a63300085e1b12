// SPDX-License-Identifier: GPL-3.0-or-later
#include "Faces.h"

#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPointer>
#include <QWidget>

#include <array>
#include <utility>
#include <vector>

namespace Faces {

namespace {

// The size at which the design's faces draw, and the face that stands in for
// the bitmap-only "MS Sans Serif" elsewhere: of the scalable faces at hand its
// widths come closest to the design's, and Load loads it anyway.
constexpr int DesignDpi = 96;
constexpr const char *ScalableFace = "Tahoma";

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
                widget->setFont(ForScreen(font, ratio, dpi));
    }

    QWidget *window_;
    std::vector<std::pair<QPointer<QWidget>, QFont>> designed_;
    // What the fonts are built for.
    qreal ratio_ = 1.0;
    int dpi_ = DesignDpi;
};

} // namespace

void Load()
{
    // The bundled "MS Sans Serif" has bitmap strikes only and no bold, which Qt
    // cannot embolden, so the bold captions are set in DejaVu Sans Bold, whose
    // widths at this size come closest.
    static constexpr std::array<std::pair<const char *, const char *>, 2> Bundled = {{
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
    }};
    const QStringList families = QFontDatabase::families();
    for (const auto &[family, file] : Bundled) {
        if (!families.contains(QString::fromLatin1(family)) && QFile::exists(QString::fromLatin1(file)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    // Where the faces are missing, a plain sans-serif of the same size stands in.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif"));
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("Sans Serif"));
}

QFont ForScreen(const QFont &designed, qreal devicePixelRatio, int logicalDpi)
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

void FollowScreen(QWidget *window)
{
    // Owned by the window.
    new ScreenFonts(window);
}

} // namespace Faces
