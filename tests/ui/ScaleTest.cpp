// SPDX-License-Identifier: GPL-3.0-or-later
// The windows at the scale of the screen they are on. Qt's scale is fixed when
// the application starts, so CTest runs this once per QT_SCALE_FACTOR (and
// once on two offscreen screens of different scale).
#include "Faces.h"
#include "FormFixture.h"
#include "TestApplication.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

// The bounding box of a widget's text in device pixels: pixels that stand
// out from the background, away from a button's frame.
QRect InkBox(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const int inset = qobject_cast<QPushButton *>(widget) ? int(std::ceil(4 * ratio)) : 0;
    const QRect inner = image.rect().adjusted(inset, inset, -inset, -inset);
    const QColor background = image.pixelColor(inner.topLeft());
    QRect ink;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int difference =
                std::max({std::abs(pixel.red() - background.red()), std::abs(pixel.green() - background.green()),
                          std::abs(pixel.blue() - background.blue())});
            if (difference > 96)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

QString Caption(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    return qobject_cast<const QGroupBox *>(widget)->title();
}

bool AtDesignSize(const QWidget *widget)
{
    return qFuzzyCompare(widget->devicePixelRatioF(), 1.0) && widget->logicalDpiY() == 96;
}

// The face a caption is drawn in at the design's size: the design's own where
// the system has it, the fallback face where it is missing.
QString DesignSizeFace(bool bold)
{
    if (bold)
        return QStringLiteral("DejaVu Sans");
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")))
        return QStringLiteral("MS Sans Serif");
    return QString::fromLatin1(Faces::FallbackFace);
}

QWidget *Find(const FormFixture &fixture, const QString &name)
{
    if (auto *widget = fixture.form1->findChild<QWidget *>(name))
        return widget;
    return fixture.form2->findChild<QWidget *>(name);
}

} // namespace

class ScaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void captionsGrowWithTheScale_data();
    void captionsGrowWithTheScale();
    void captionsFitTheirPlaces_data();
    void captionsFitTheirPlaces();
    void facesFollowTheScreen();
};

// The fallback runs must not find the design's faces anywhere, or they would
// prove nothing.
void ScaleTest::initTestCase()
{
    if (!qEnvironmentVariableIsSet("KESTRION_TEST_DESIGN_FONTS"))
        return;
    for (const QString &family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma")})
        QVERIFY2(!QFontDatabase::families().contains(family), qPrintable(family));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("MS Sans Serif"))).family(), QString::fromLatin1(Faces::FallbackFace));
}

void ScaleTest::captionsGrowWithTheScale_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Ink of each caption at 1, in "MS Sans Serif" 8 (bold: DejaVu Sans Bold).
    const auto row = [](const char *name, int width, int height) { QTest::newRow(name) << width << height; };
    row("Button1", 76, 11);
    row("Button3", 143, 11);
    row("Button4", 105, 11);
    row("Button9", 141, 9);
    row("Button10", 54, 11);
    row("Label3", 36, 10);
    row("Label4", 57, 11);
    row("Label5", 29, 9);
    row("Label9", 50, 10);
    row("Label1", 45, 10);
    row("Label2", 84, 10);
    row("TForm2.Button1", 62, 11);
    row("TForm2.Button2", 31, 10);
}

// Drawn at any scale, each caption is the design scaled: as wide and as tall
// as at 1 times the scale, in a face that scales wherever the design's bitmap
// face would only space out its small strike.
void ScaleTest::captionsGrowWithTheScale()
{
    QFETCH(int, width);
    QFETCH(int, height);
    FormFixture fixture;
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QWidget *widget = tag.startsWith(QLatin1String("TForm2.")) ? fixture.form2->findChild<QWidget *>(tag.mid(7))
                                                               : fixture.form1->findChild<QWidget *>(tag);
    QVERIFY(widget);
    const qreal scale = widget->devicePixelRatioF();

    const QFontInfo face(widget->font());
    const QRect ink = InkBox(widget);
    const QString measured = QStringLiteral("%1 at %2: ink %3x%4, expected %5x%6 (%7)")
                                 .arg(Caption(widget))
                                 .arg(scale)
                                 .arg(ink.width())
                                 .arg(ink.height())
                                 .arg(width * scale)
                                 .arg(height * scale)
                                 .arg(face.family());
    qInfo("%s", qPrintable(measured));
    // The fallback face has widths of its own: a short caption may come out
    // up to 11 % narrower ("Флекс:"), which its place takes.
    const qreal narrower = face.family() == QLatin1String(Faces::FallbackFace) ? 0.15 : 0.1;
    QVERIFY2(ink.width() <= 1.1 * width * scale && ink.width() >= (1 - narrower) * width * scale, qPrintable(measured));
    // Taller or shorter faces are fine; a strike drawn at its own size is not.
    QVERIFY2(std::abs(ink.height() - height * scale) <= 0.2 * height * scale + 1, qPrintable(measured));

    if (AtDesignSize(widget))
        QCOMPARE(face.family(), DesignSizeFace(widget->font().bold()));
    else
        QVERIFY2(QFontDatabase::isSmoothlyScalable(face.family(), face.styleName()), qPrintable(face.family()));
}

void ScaleTest::captionsFitTheirPlaces_data()
{
    QTest::addColumn<QString>("next");
    // A button's caption stays inside it; a label's stops before the label
    // that follows it, as at 1.
    for (const char *button : {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
                               "Button9", "Button10"})
        QTest::newRow(button) << QString();
    QTest::newRow("TForm2.Button1") << QString();
    QTest::newRow("TForm2.Button2") << QString();
    QTest::newRow("Label3") << QStringLiteral("Label6");
    QTest::newRow("Label4") << QStringLiteral("Label7");
    QTest::newRow("Label5") << QStringLiteral("Label8");
    QTest::newRow("Label9") << QStringLiteral("Label11");
    QTest::newRow("Label10") << QStringLiteral("Label12");
    QTest::newRow("Label1") << QStringLiteral("Label2");
    QTest::newRow("GroupBox1") << QStringLiteral("GroupBox2");
    QTest::newRow("GroupBox2") << QStringLiteral("GroupBox3");
    QTest::newRow("GroupBox3") << QString();
}

void ScaleTest::captionsFitTheirPlaces()
{
    QFETCH(QString, next);
    FormFixture fixture;
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QWidget *widget = tag.startsWith(QLatin1String("TForm2.")) ? fixture.form2->findChild<QWidget *>(tag.mid(7))
                                                               : fixture.form1->findChild<QWidget *>(tag);
    QVERIFY(widget);
    // Logical pixels, measured in the face really drawn at this scale.
    const qreal advance = QFontMetricsF(widget->font()).horizontalAdvance(Caption(widget));
    qreal room = widget->width();
    if (qobject_cast<QPushButton *>(widget))
        room -= 6; // the frame and a little air
    else if (qobject_cast<QGroupBox *>(widget))
        room -= 2;
    if (!next.isEmpty())
        room = std::max<qreal>(room, Find(fixture, next)->x() - widget->x());
    QVERIFY2(advance <= room,
             qPrintable(QStringLiteral("%1: %2 px in %3").arg(Caption(widget)).arg(advance).arg(room)));

    if (qobject_cast<QPushButton *>(widget)) {
        const QRect ink = InkBox(widget);
        const qreal scale = widget->devicePixelRatioF();
        QVERIFY2(ink.width() <= (widget->width() - 8) * scale && ink.height() <= (widget->height() - 8) * scale,
                 qPrintable(QStringLiteral("%1: ink %2x%3").arg(Caption(widget)).arg(ink.width()).arg(ink.height())));
    }
}

// Moved to a screen of another scale, each window's texts follow, and come
// back to the design's face on a screen where it draws at its size.
void ScaleTest::facesFollowTheScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() < 2 || qFuzzyCompare(screens[0]->devicePixelRatio(), screens[1]->devicePixelRatio()))
        QSKIP("needs two screens of different scale (QT_QPA_PLATFORM=offscreen:configfile=two-screens.json)");
    QScreen *plain = screens[0]->devicePixelRatio() < screens[1]->devicePixelRatio() ? screens[0] : screens[1];
    QScreen *dense = plain == screens[0] ? screens[1] : screens[0];

    FormFixture fixture;
    for (QWidget *window : {static_cast<QWidget *>(fixture.form1.get()), static_cast<QWidget *>(fixture.form2.get())}) {
        auto *button = window->findChild<QPushButton *>(QStringLiteral("Button1"));
        const auto moveTo = [window](QScreen *screen) {
            window->windowHandle()->setScreen(screen);
            window->move(screen->geometry().topLeft() + QPoint(10, 10));
        };
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        moveTo(plain);
        QTRY_COMPARE(QFontInfo(button->font()).family(), DesignSizeFace(false));

        moveTo(dense);
        QTRY_COMPARE(window->devicePixelRatioF(), dense->devicePixelRatio());
        QTRY_VERIFY(QFontDatabase::isSmoothlyScalable(QFontInfo(button->font()).family()));
        QCOMPARE(button->font().pointSize(), 8);
        QVERIFY(QFontDatabase::isSmoothlyScalable(QFontInfo(window->font()).family()));

        moveTo(plain);
        QTRY_COMPARE(QFontInfo(button->font()).family(), DesignSizeFace(false));
        QCOMPARE(window->font().family(), QStringLiteral("MS Sans Serif"));
        window->hide();
    }
}

int main(int argc, char *argv[])
{
    TestApplication application(argc, argv);
    ScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScaleTest.moc"
