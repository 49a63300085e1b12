/********************************************************************************
** Form generated from reading UI file 'Unit1.ui'
**
** Created by: Qt User Interface Compiler version 6.4.2
**
** WARNING! All changes made in this file will be lost when recompiling UI file!
********************************************************************************/

#ifndef UI_UNIT1_H
#define UI_UNIT1_H

#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

// Builds the fixed-size main window from hand-placed widgets: three group boxes of buttons,
// captions paired with value labels, and a sunken line above the bottom row. setupUi creates the
// widgets under the given parent, sets geometry, fonts and colours, then calls retranslateUi for
// the texts, and last connects slots by object name. The pointers are the shared state: they hold
// nothing usable until setupUi has run, and Qt's parent-child ownership deletes the widgets, not
// this class. No layout is used, so every position is a literal pixel rectangle relative to the
// direct parent.
QT_BEGIN_NAMESPACE

class Ui_TForm1
{
public:
    // These pointers have no initial value, so reading one before setupUi is undefined. They do
    // not own their widgets: each dies with its Qt parent, after which the pointer dangles.
    QLabel *Label8;
    QLabel *Label7;
    QLabel *Label6;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QFrame *Bevel1;
    QLabel *Label9;
    QLabel *Label10;
    QLabel *Label11;
    QLabel *Label12;
    QGroupBox *GroupBox1;
    QLabel *Label1;
    QLabel *Label2;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button10;
    QGroupBox *GroupBox2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *Button5;
    QPushButton *Button6;
    QPushButton *Button7;
    QGroupBox *GroupBox3;
    QPushButton *Button8;
    QPushButton *Button9;

    // Call once for each widget: nothing here removes earlier children, so a second call would add
    // a second full set and redirect the pointers to it. The creation order also fixes stacking,
    // since a later sibling is drawn over an earlier one.
    void setupUi(QWidget *TForm1)
    {
        // A name the caller has already set is kept. It matters to style sheets and findChild
        // lookups.
        if (TForm1->objectName().isEmpty())
            TForm1->setObjectName("TForm1");
        TForm1->resize(609, 213);
        // Equal minimum and maximum sizes stop the user from resizing the window, which suits
        // children that have fixed rectangles and would not follow a new size.
        TForm1->setMinimumSize(QSize(609, 213));
        TForm1->setMaximumSize(QSize(609, 213));
        QFont font;
        font.setFamilies({QString::fromUtf8("MS Sans Serif")});
        font.setPointSize(8);
        // Children inherit this font unless they set their own. Label3, Label4, Label5, Label9 and
        // Label10 depend on it, as no font is set on them below.
        TForm1->setFont(font);
        Label8 = new QLabel(TForm1);
        Label8->setObjectName("Label8");
        // The rectangle is 3 pixels wide because the text starts empty. With no layout to manage
        // it, the label does not widen when text is set; whoever sets the text must also see to
        // the size. The same holds for Label7, Label6, Label11 and Label12.
        Label8->setGeometry(QRect(440, 200, 3, 13));
        QPalette palette;
        // One dark red brush serves the five value labels Label8, Label7, Label6, Label11 and
        // Label12. Each still gets its own palette object.
        QBrush brush(QColor(128, 0, 0, 255));
        brush.setStyle(Qt::SolidPattern);
        // The colour is set for all three groups, so it stays the same when the window loses focus
        // or the label is disabled; a group left out would fall back to the inherited colour.
        palette.setBrush(QPalette::Active, QPalette::WindowText, brush);
        palette.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
        palette.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
        Label8->setPalette(palette);
        QFont font1;
        font1.setFamilies({QString::fromUtf8("MS Sans Serif")});
        font1.setPointSize(8);
        // Setting the weight outright, even to not bold, marks it as chosen, so a bold font set
        // later on the parent would not reach these labels.
        font1.setBold(false);
        Label8->setFont(font1);
        // The default format guesses whether a string is rich text. Plain text shows characters
        // such as angle brackets as they are, which matters for text that is not known in advance.
        Label8->setTextFormat(Qt::PlainText);
        Label7 = new QLabel(TForm1);
        Label7->setObjectName("Label7");
        Label7->setGeometry(QRect(264, 200, 3, 13));
        QPalette palette1;
        palette1.setBrush(QPalette::Active, QPalette::WindowText, brush);
        palette1.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
        palette1.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
        Label7->setPalette(palette1);
        Label7->setFont(font1);
        Label7->setTextFormat(Qt::PlainText);
        Label6 = new QLabel(TForm1);
        Label6->setObjectName("Label6");
        Label6->setGeometry(QRect(40, 200, 3, 13));
        QPalette palette2;
        palette2.setBrush(QPalette::Active, QPalette::WindowText, brush);
        palette2.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
        palette2.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
        Label6->setPalette(palette2);
        Label6->setFont(font1);
        Label6->setTextFormat(Qt::PlainText);
        Label3 = new QLabel(TForm1);
        Label3->setObjectName("Label3");
        // Captions and values on the bottom row are matched by position only. This caption spans x
        // 0 to 38 and Label6 starts at 40; Label4 ends at 259 before Label7 at 264, and Label5
        // ends at 431 before Label8 at 440. A longer caption text needs both rectangles changed.
        // The row ends at 200 + 13 = 213, the window height.
        Label3->setGeometry(QRect(0, 200, 38, 13));
        Label4 = new QLabel(TForm1);
        Label4->setObjectName("Label4");
        Label4->setGeometry(QRect(200, 200, 59, 13));
        Label5 = new QLabel(TForm1);
        Label5->setObjectName("Label5");
        Label5->setGeometry(QRect(400, 200, 31, 13));
        Bevel1 = new QFrame(TForm1);
        Bevel1->setObjectName("Bevel1");
        // The line runs from x = -8 to 641, past both sides of the 609 pixel window, so the
        // panel's left and right edges are clipped and only a horizontal groove shows.
        Bevel1->setGeometry(QRect(-8, 193, 649, 8));
        Bevel1->setFrameShape(QFrame::Panel);
        Bevel1->setFrameShadow(QFrame::Sunken);
        Label9 = new QLabel(TForm1);
        Label9->setObjectName("Label9");
        // The second caption row pairs in the same way: this one ends at 200 + 52 = 252 before
        // Label11 at 256, and Label10 ends at 452 before Label12 at 456.
        Label9->setGeometry(QRect(200, 176, 52, 13));
        Label10 = new QLabel(TForm1);
        Label10->setObjectName("Label10");
        Label10->setGeometry(QRect(400, 176, 52, 13));
        Label11 = new QLabel(TForm1);
        Label11->setObjectName("Label11");
        Label11->setGeometry(QRect(256, 176, 3, 13));
        QPalette palette3;
        palette3.setBrush(QPalette::Active, QPalette::WindowText, brush);
        palette3.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
        palette3.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
        Label11->setPalette(palette3);
        Label11->setFont(font1);
        Label11->setTextFormat(Qt::PlainText);
        Label12 = new QLabel(TForm1);
        Label12->setObjectName("Label12");
        Label12->setGeometry(QRect(456, 176, 3, 13));
        QPalette palette4;
        palette4.setBrush(QPalette::Active, QPalette::WindowText, brush);
        palette4.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
        palette4.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
        Label12->setPalette(palette4);
        Label12->setFont(font1);
        Label12->setTextFormat(Qt::PlainText);
        GroupBox1 = new QGroupBox(TForm1);
        GroupBox1->setObjectName("GroupBox1");
        GroupBox1->setGeometry(QRect(0, 0, 185, 153));
        QPalette palette5;
        // This black brush is shared by the three group boxes through palette5, palette8 and
        // palette9. Palettes pass down to children, so a child that needs another colour has to
        // set its own, as Label1 and Label2 do.
        QBrush brush1(QColor(0, 0, 0, 255));
        brush1.setStyle(Qt::SolidPattern);
        palette5.setBrush(QPalette::Active, QPalette::WindowText, brush1);
        palette5.setBrush(QPalette::Inactive, QPalette::WindowText, brush1);
        palette5.setBrush(QPalette::Disabled, QPalette::WindowText, brush1);
        GroupBox1->setPalette(palette5);
        QFont font2;
        font2.setFamilies({QString::fromUtf8("Tahoma")});
        font2.setPointSize(8);
        // Bold is meant for the titles but is inherited by everything inside a box, which is why
        // the buttons get font3 below.
        font2.setBold(true);
        GroupBox1->setFont(font2);
        Label1 = new QLabel(GroupBox1);
        Label1->setObjectName("Label1");
        // From here the coordinates count from the top left corner of the group box, not of the
        // window. Moving a box moves its contents with it.
        Label1->setGeometry(QRect(8, 128, 45, 13));
        QPalette palette6;
        QBrush brush2(QColor(0, 0, 255, 255));
        brush2.setStyle(Qt::SolidPattern);
        palette6.setBrush(QPalette::Active, QPalette::WindowText, brush2);
        palette6.setBrush(QPalette::Inactive, QPalette::WindowText, brush2);
        palette6.setBrush(QPalette::Disabled, QPalette::WindowText, brush2);
        Label1->setPalette(palette6);
        Label1->setFont(font2);
        Label2 = new QLabel(GroupBox1);
        // The tick benchmark reads this label by its member name and compares its text after a
        // tick, so a rename here breaks that build.
        Label2->setObjectName("Label2");
        Label2->setGeometry(QRect(56, 128, 85, 13));
        QPalette palette7;
        // Red is the colour the label starts with, alongside its starting text from retranslateUi.
        // Code that changes the text has to change the palette too if the colour should differ.
        QBrush brush3(QColor(255, 0, 0, 255));
        brush3.setStyle(Qt::SolidPattern);
        palette7.setBrush(QPalette::Active, QPalette::WindowText, brush3);
        palette7.setBrush(QPalette::Inactive, QPalette::WindowText, brush3);
        palette7.setBrush(QPalette::Disabled, QPalette::WindowText, brush3);
        Label2->setPalette(palette7);
        Label2->setFont(font2);
        Button1 = new QPushButton(GroupBox1);
        Button1->setObjectName("Button1");
        // Buttons in each box share one grid: x = 8 and width 169 leave 8 pixels on either side of
        // a 185 pixel box, and rows start 32 pixels apart at 16, 48, 80, 112 and 144.
        Button1->setGeometry(QRect(8, 16, 169, 25));
        QFont font3;
        // Only the weight is set in this font, so only the weight overrides the parent; family and
        // size still come from the group box. Without it the button captions would turn bold.
        font3.setBold(false);
        Button1->setFont(font3);
        Button1->setCursor(QCursor(Qt::PointingHandCursor));
        // Push buttons inside a QDialog are auto-default unless told otherwise, which lets Enter
        // press them. Stating false keeps that off wherever this form is placed.
        Button1->setAutoDefault(false);
        Button2 = new QPushButton(GroupBox1);
        Button2->setObjectName("Button2");
        Button2->setGeometry(QRect(8, 48, 169, 25));
        Button2->setFont(font3);
        Button2->setCursor(QCursor(Qt::WhatsThisCursor));
        Button2->setAutoDefault(false);
        Button10 = new QPushButton(GroupBox1);
        Button10->setObjectName("Button10");
        Button10->setGeometry(QRect(8, 80, 169, 25));
        Button10->setFont(font3);
        // No cursor is set for this button, nor for Button9, so both show the one inherited from
        // their parent.
        Button10->setAutoDefault(false);
        GroupBox2 = new QGroupBox(TForm1);
        GroupBox2->setObjectName("GroupBox2");
        GroupBox2->setGeometry(QRect(200, 0, 185, 177));
        QPalette palette8;
        palette8.setBrush(QPalette::Active, QPalette::WindowText, brush1);
        palette8.setBrush(QPalette::Inactive, QPalette::WindowText, brush1);
        palette8.setBrush(QPalette::Disabled, QPalette::WindowText, brush1);
        GroupBox2->setPalette(palette8);
        GroupBox2->setFont(font2);
        Button3 = new QPushButton(GroupBox2);
        Button3->setObjectName("Button3");
        Button3->setGeometry(QRect(8, 16, 169, 25));
        Button3->setFont(font3);
        Button3->setCursor(QCursor(Qt::PointingHandCursor));
        Button3->setAutoDefault(false);
        Button4 = new QPushButton(GroupBox2);
        Button4->setObjectName("Button4");
        Button4->setGeometry(QRect(8, 48, 169, 25));
        Button4->setFont(font3);
        Button4->setCursor(QCursor(Qt::PointingHandCursor));
        Button4->setAutoDefault(false);
        Button5 = new QPushButton(GroupBox2);
        Button5->setObjectName("Button5");
        Button5->setGeometry(QRect(8, 80, 169, 25));
        Button5->setFont(font3);
        Button5->setCursor(QCursor(Qt::PointingHandCursor));
        Button5->setAutoDefault(false);
        Button6 = new QPushButton(GroupBox2);
        Button6->setObjectName("Button6");
        Button6->setGeometry(QRect(8, 112, 169, 25));
        Button6->setFont(font3);
        Button6->setCursor(QCursor(Qt::PointingHandCursor));
        Button6->setAutoDefault(false);
        Button7 = new QPushButton(GroupBox2);
        Button7->setObjectName("Button7");
        // The last row ends at 144 + 25 = 169, inside the box height of 177. A sixth row at 176
        // would not fit without a taller box and window.
        Button7->setGeometry(QRect(8, 144, 169, 25));
        Button7->setFont(font3);
        Button7->setCursor(QCursor(Qt::PointingHandCursor));
        Button7->setAutoDefault(false);
        GroupBox3 = new QGroupBox(TForm1);
        GroupBox3->setObjectName("GroupBox3");
        GroupBox3->setGeometry(QRect(400, 0, 185, 177));
        QPalette palette9;
        palette9.setBrush(QPalette::Active, QPalette::WindowText, brush1);
        palette9.setBrush(QPalette::Inactive, QPalette::WindowText, brush1);
        palette9.setBrush(QPalette::Disabled, QPalette::WindowText, brush1);
        GroupBox3->setPalette(palette9);
        GroupBox3->setFont(font2);
        Button8 = new QPushButton(GroupBox3);
        Button8->setObjectName("Button8");
        Button8->setGeometry(QRect(8, 16, 169, 25));
        Button8->setFont(font3);
        Button8->setCursor(QCursor(Qt::PointingHandCursor));
        Button8->setAutoDefault(false);
        Button9 = new QPushButton(GroupBox3);
        Button9->setObjectName("Button9");
        Button9->setGeometry(QRect(8, 48, 169, 25));
        Button9->setFont(font3);
        Button9->setAutoDefault(false);
        // Each call places its second widget right after its first, so the calls must run from the
        // head of the chain to its end. Button10 comes third because it sits below Button2,
        // whatever its number. Both widgets must already exist, so this follows all creation.
        QWidget::setTabOrder(Button1, Button2);
        QWidget::setTabOrder(Button2, Button10);
        QWidget::setTabOrder(Button10, Button3);
        QWidget::setTabOrder(Button3, Button4);
        QWidget::setTabOrder(Button4, Button5);
        QWidget::setTabOrder(Button5, Button6);
        QWidget::setTabOrder(Button6, Button7);
        QWidget::setTabOrder(Button7, Button8);
        QWidget::setTabOrder(Button8, Button9);

        // Every text is set here, after the last widget is created, because retranslateUi
        // dereferences nearly all the pointers.
        retranslateUi(TForm1);

        // Looks up the children by object name and connects their signals to slots of the form
        // named on_<object name>_<signal>, for example on_Button1_clicked. It has to come after
        // the children are created and named, and renaming an object silently drops such a
        // connection.
        QMetaObject::connectSlotsByName(TForm1);
    } // setupUi

    // Can be called again after a language change, but it resets everything it touches: the five
    // value labels go back to empty and Label2 to its starting text. Whatever was shown at run
    // time must then be set again.
    void retranslateUi(QWidget *TForm1)
    {
        // The context "TForm1" and the source text together form the lookup key, so editing either
        // loses existing translations. Without a match, translate returns the source text itself,
        // read as UTF-8; the octal escapes below are the bytes of that encoding.
        TForm1->setWindowTitle(QCoreApplication::translate("TForm1", "Kestrion", nullptr));
        Label8->setText(QString());
        Label7->setText(QString());
        Label6->setText(QString());
        Label3->setText(QCoreApplication::translate("TForm1", "\320\244\320\273\320\265\320\272\321\201:", nullptr));
        Label4->setText(QCoreApplication::translate("TForm1", "\320\222\320\265\321\200\321\201\320\270\321\217 \320\237\320\236:", nullptr));
        Label5->setText(QCoreApplication::translate("TForm1", "\320\230\320\274\320\265\320\271:", nullptr));
        Label9->setText(QCoreApplication::translate("TForm1", "\320\241\320\262\320\276\320\261\320\276\320\264\320\275\320\276:", nullptr));
        Label10->setText(QCoreApplication::translate("TForm1", "\320\241\320\262\320\276\320\261\320\276\320\264\320\275\320\276:", nullptr));
        Label11->setText(QString());
        Label12->setText(QString());
        GroupBox1->setTitle(QCoreApplication::translate("TForm1", "\320\234\320\265\320\275\321\216 \320\277\321\200\320\276\320\263\321\200\320\260\320\274\320\274\321\213", nullptr));
        Label1->setText(QCoreApplication::translate("TForm1", "\320\241\321\202\320\260\321\202\321\203\321\201:", nullptr));
        Label2->setText(QCoreApplication::translate("TForm1", "\320\235\320\265 \320\277\320\276\320\264\320\272\320\273\321\216\321\207\321\221\320\275", nullptr));
        Button1->setText(QCoreApplication::translate("TForm1", "\320\237\320\265\321\200\320\265\320\267\320\260\320\263\321\200\321\203\320\267\320\270\321\202\321\214", nullptr));
        Button2->setText(QCoreApplication::translate("TForm1", "\320\236 \320\277\321\200\320\276\320\263\321\200\320\260\320\274\320\274\320\265", nullptr));
        Button10->setText(QCoreApplication::translate("TForm1", "\320\235\320\260\321\201\321\202\321\200\320\276\320\271\320\272\320\270", nullptr));
        GroupBox2->setTitle(QCoreApplication::translate("TForm1", "\320\236\321\207\320\270\321\201\321\202\320\272\320\260 \320\264\320\270\321\201\320\272\320\260 \320\260:", nullptr));
        Button3->setText(QCoreApplication::translate("TForm1", "\320\243\320\264\320\260\320\273\320\270\321\202\321\214 \320\267\320\262\321\203\320\272\320\270 \321\204\320\276\321\202\320\276\320\272\320\260\320\274\320\265\321\200\321\213", nullptr));
        Button4->setText(QCoreApplication::translate("TForm1", "\320\243\320\264\320\260\320\273\320\270\321\202\321\214 \320\261\321\203\320\264\320\270\320\273\321\214\320\275\320\270\320\272\320\270", nullptr));
        Button5->setText(QCoreApplication::translate("TForm1", "\320\243\320\264\320\260\320\273\320\270\321\202\321\214 MyToneDB", nullptr));
        Button6->setText(QCoreApplication::translate("TForm1", "\320\243\320\264\320\260\320\273\320\270\321\202\321\214 Itunes.dat", nullptr));
        Button7->setText(QCoreApplication::translate("TForm1", "\320\243\320\274\320\275\320\260\321\217 \320\276\321\207\320\270\321\201\321\202\320\272\320\260", nullptr));
        GroupBox3->setTitle(QCoreApplication::translate("TForm1", "\320\236\321\207\320\270\321\201\321\202\320\272\320\260 \320\264\320\270\321\201\320\272\320\260 \321\201:", nullptr));
        Button8->setText(QCoreApplication::translate("TForm1", "\320\236\321\207\320\270\321\201\321\202\320\270\321\202\321\214 \321\201\320\273\320\276\320\262\320\260\321\200\321\214 ", nullptr));
        Button9->setText(QCoreApplication::translate("TForm1", "\320\237\320\276\320\273\320\275\320\260\321\217 \320\276\321\207\320\270\321\201\321\202\320\272\320\260 \320\277\320\260\320\277\320\272\320\270 Wvin", nullptr));
    } // retranslateUi

};

namespace Ui {
    // An empty subclass that only adds the Ui scope, so that Ui::TForm1 can live beside a window
    // class TForm1 in the global namespace.
    class TForm1: public Ui_TForm1 {};
} // namespace Ui

QT_END_NAMESPACE

#endif // UI_UNIT1_H
