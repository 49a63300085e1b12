// SPDX-License-Identifier: GPL-3.0-or-later
#include "Faces.h"

#include <QDir>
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

// The events after which a window may draw at another scale. Qt 6.4 sends
// ScreenChangeInternal both when the window moves to another screen and when
// its screen's scale changes; from 6.6 on a change of scale alone comes as
// DevicePixelRatioChange.
bool FollowsScale(QEvent::Type type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (type == QEvent::DevicePixelRatioChange)
        return true;
#endif
    return type == QEvent::ScreenChangeInternal || type == QEvent::Show;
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
        if (watched == window_ && FollowsScale(event->type()))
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

void Load(const QString &folder)
{
    // The design's "MS Sans Serif" has bitmap strikes only and no bold, which
    // Qt cannot embolden, so the bold captions are set in DejaVu Sans Bold,
    // whose widths at this size come closest.
    static constexpr std::array<std::pair<const char *, const char *>, 2> Design = {{
        {"MS Sans Serif", "ms_sans_serif.ttf"},
        {"Tahoma", "tahoma.ttf"},
    }};
    const QStringList families = QFontDatabase::families();
    const QDir dir(folder);
    for (const auto &[family, file] : Design) {
        const QString path = dir.filePath(QString::fromLatin1(file));
        if (!families.contains(QString::fromLatin1(family)) && QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
    // Where the faces are missing, the fallback face stands in at the same
    // size, or any sans-serif where even that is missing.
    const QStringList standIns = {QString::fromLatin1(FallbackFace), QStringLiteral("Sans Serif")};
    for (const auto &[family, file] : Design)
        QFont::insertSubstitutions(QString::fromLatin1(family), standIns);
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
