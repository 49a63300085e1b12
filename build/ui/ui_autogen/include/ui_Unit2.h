/********************************************************************************
** Form generated from reading UI file 'Unit2.ui'
**
** Created by: Qt User Interface Compiler version 6.4.2
**
** WARNING! All changes made in this file will be lost when recompiling UI file!
********************************************************************************/

#ifndef UI_UNIT2_H
#define UI_UNIT2_H

#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

// Lays out a dialog with a text area on top, two buttons under it and a progress bar along the
// bottom edge. setupUi creates the children, places them by fixed rectangles, fills in the texts
// through retranslateUi and then connects slots by object name. The dialog owns the widgets
// through Qt's parent links; the members only point to them and are unusable until setupUi has
// run.
QT_BEGIN_NAMESPACE

class Ui_TForm2
{
public:
    // Uninitialised until setupUi, and dangling once the dialog is destroyed.
    QPushButton *Button1;
    QPushButton *Button2;
    QPlainTextEdit *Memo1;
    QProgressBar *ProgressBar1;

    // Run once per dialog, before any member is used; a second run would stack a new set of
    // children on the old one.
    void setupUi(QDialog *TForm2)
    {
        if (TForm2->objectName().isEmpty())
            TForm2->setObjectName("TForm2");
        // This is only a starting size, with no minimum or maximum. The children keep their
        // rectangles if the dialog is resized, so a larger one shows blank space and a smaller one
        // cuts them off.
        TForm2->resize(433, 400);
        QFont font;
        font.setFamilies({QString::fromUtf8("MS Sans Serif")});
        font.setPointSize(8);
        TForm2->setFont(font);
        Button1 = new QPushButton(TForm2);
        Button1->setObjectName("Button1");
        Button1->setGeometry(QRect(216, 352, 75, 25));
        Button2 = new QPushButton(TForm2);
        Button2->setObjectName("Button2");
        Button2->setGeometry(QRect(120, 352, 75, 25));
        Memo1 = new QPlainTextEdit(TForm2);
        Memo1->setObjectName("Memo1");
        // The heights add up to the dialog's 400 pixels: text to 345, buttons from 352 to 377,
        // progress bar from 384 to 400. Changing one means shifting those below it.
        Memo1->setGeometry(QRect(0, 0, 433, 345));
        QPalette palette;
        QBrush brush(QColor(0, 0, 0, 255));
        brush.setStyle(Qt::SolidPattern);
        // Text and background are set as a pair in all three groups, so the text stays readable
        // whether the dialog is active, inactive or disabled.
        palette.setBrush(QPalette::Active, QPalette::Text, brush);
        QBrush brush1(QColor(185, 209, 234, 255));
        brush1.setStyle(Qt::SolidPattern);
        palette.setBrush(QPalette::Active, QPalette::Base, brush1);
        palette.setBrush(QPalette::Inactive, QPalette::Text, brush);
        palette.setBrush(QPalette::Inactive, QPalette::Base, brush1);
        palette.setBrush(QPalette::Disabled, QPalette::Text, brush);
        palette.setBrush(QPalette::Disabled, QPalette::Base, brush1);
        Memo1->setPalette(palette);
        QFont font1;
        font1.setFamilies({QString::fromUtf8("Tahoma")});
        font1.setPointSize(8);
        Memo1->setFont(font1);
        Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // With no horizontal bar, long lines rely on the editor's default wrapping at the widget
        // width; turning wrapping off would leave their ends without a scroll bar to reach them.
        Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ProgressBar1 = new QProgressBar(TForm2);
        ProgressBar1->setObjectName("ProgressBar1");
        ProgressBar1->setGeometry(QRect(0, 384, 433, 16));
        // The range is left at Qt's default of 0 to 100, so 0 shows an empty bar.
        ProgressBar1->setValue(0);
        ProgressBar1->setTextVisible(false);
        // Focus goes to Button1 first although it stands to the right of Button2 (x 216 against
        // 120), then to Button2 and the text area.
        QWidget::setTabOrder(Button1, Button2);
        QWidget::setTabOrder(Button2, Memo1);

        retranslateUi(TForm2);

        // Needs the object names set above, as slots are matched by a name such as
        // on_Button2_clicked.
        QMetaObject::connectSlotsByName(TForm2);
    } // setupUi

    // Calling this again replaces the whole content of Memo1, including text put there since.
    void retranslateUi(QDialog *TForm2)
    {
        TForm2->setWindowTitle(QCoreApplication::translate("TForm2", "???", nullptr));
        Button1->setText(QCoreApplication::translate("TForm2", "\320\237\321\200\320\276\320\264\320\276\320\273\320\266\320\270\321\202\321\214", nullptr));
        Button2->setText(QCoreApplication::translate("TForm2", "\320\235\320\260\320\267\320\260\320\264", nullptr));
        // The whole list is a single translation key, so changing one path means updating the key
        // in every translation. Adjacent literals are joined by the compiler: the piece ending in
        // "radio_ch" and the next one form the single line /a/normal_disabled_radio_checked.gif.
        Memo1->setPlainText(QCoreApplication::translate("TForm2", "\320\222\320\275\320\270\320\274\320\260\320\275\320\270\320\265!!! \320\224\320\260\320\275\320\275\320\260\321\217 \320\277\321\200\320\276\321\206\320\265\320\264\321\203\321\200\320\260 \321\203\320\264\320\260\320\273\320\270\321\202 \320\270\320\267 \320\262\320\260\321\210\320\265\320\263\320\276 \321\202\320\265\320\273\320\265\321\204\320\276\320\275\320\260 \321\201\320\273\320\265\320\264\321\203\321\216\321\211\320\270\320\265 \n"
"\321\204\320\260\320\271\320\273\321\213:\n"
"/a/bullet_circle.gif\n"
"/a/phonebook_loading_30x30_c.gif\n"
"/a/normal_radio_checked.gif\n"
"/a/mms_ins_smil.gif\n"
"/a/mms_att_unsup_drm_dcf.gif\n"
"/a/mms_att_unsup_drm.gif\n"
"/a/normal_unchecked_box.gif\n"
"/a/normal_disabled_checked_box.gif\n"
"/a/mms_att_video_drm_dcf.gif\n"
"/a/mms_att_audio.gif\n"
"/a/mms_att_image.gif\n"
"/a/mms_ins_unknown.gif\n"
"/a/normal_disabled_unchecked_box.gif\n"
"/a/mms_att_img_drm_dcf.gif\n"
"/a/space.gif\n"
"/a/mms_att_unsup.gif\n"
"/a/mms_att_vcard_drm.gif\n"
"/a/normal_disabled_radio_ch"
                        "ecked.gif\n"
"/a/mms_att_vcal.gif\n"
"/a/bullet_disc.gif\n"
"/a/normal_disabled_radio_unchecked.gif\n"
"/a/requested.gif\n"
"/a/mms_att_audio_drm.gif\n"
"/a/normal_checked_box.gif\n"
"/a/focus_radio_unchecked.gif\n"
"/a/mms_att_video.gif\n"
"/a/focus_unchecked_box.gif\n"
"/a/mms_att_audio_drm_dcf.gif\n"
"/a/mms_att_txt.gif\n"
"/a/unavailable.gif\n"
"/a/focus_radio_checked.gif\n"
"/a/mms_att_video_drm.gif\n"
"/a/normal_radio_unchecked.gif\n"
"/a/focus_checked_box.gif\n"
"/a/mms_att_vcard.gif\n"
"/a/bullet_square.gif\n"
"/a/chatlog", nullptr));
    } // retranslateUi

};

namespace Ui {
    // Adds nothing but the Ui scope, which keeps this class apart from a dialog class also called
    // TForm2.
    class TForm2: public Ui_TForm2 {};
} // namespace Ui

QT_END_NAMESPACE

#endif // UI_UNIT2_H
