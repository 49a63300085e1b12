// SPDX-License-Identifier: GPL-3.0-or-later
// The smart-cleaning dialog: lists its files and deletes them on confirmation.
#pragma once

#include "ui_Unit2.h"

#include <QDialog>

#include <array>

// The files the smart cleaning deletes, in this order. The dialog's text
// lists them too, but only this list is ever used.
inline constexpr std::array<const char *, 37> SmartCleanList = {
    "/a/bullet_circle.gif",
    "/a/phonebook_loading_30x30_c.gif",
    "/a/normal_radio_checked.gif",
    "/a/mms_ins_smil.gif",
    "/a/mms_att_unsup_drm_dcf.gif",
    "/a/mms_att_unsup_drm.gif",
    "/a/normal_unchecked_box.gif",
    "/a/normal_disabled_checked_box.gif",
    "/a/mms_att_video_drm_dcf.gif",
    "/a/mms_att_audio.gif",
    "/a/mms_att_image.gif",
    "/a/mms_ins_unknown.gif",
    "/a/normal_disabled_unchecked_box.gif",
    "/a/mms_att_img_drm_dcf.gif",
    "/a/space.gif",
    "/a/mms_att_unsup.gif",
    "/a/mms_att_vcard_drm.gif",
    "/a/normal_disabled_radio_checked.gif",
    "/a/mms_att_vcal.gif",
    "/a/bullet_disc.gif",
    "/a/normal_disabled_radio_unchecked.gif",
    "/a/requested.gif",
    "/a/mms_att_audio_drm.gif",
    "/a/normal_checked_box.gif",
    "/a/focus_radio_unchecked.gif",
    "/a/mms_att_video.gif",
    "/a/focus_unchecked_box.gif",
    "/a/mms_att_audio_drm_dcf.gif",
    "/a/mms_att_txt.gif",
    "/a/unavailable.gif",
    "/a/focus_radio_checked.gif",
    "/a/mms_att_video_drm.gif",
    "/a/normal_radio_unchecked.gif",
    "/a/focus_checked_box.gif",
    "/a/mms_att_vcard.gif",
    "/a/bullet_square.gif",
    "/a/chatlog",
};

class TForm2 : public QDialog, public Ui::TForm2 {
public:
    explicit TForm2(QWidget *parent = nullptr);

    void Button2Click();
    void Button1Click();

protected:
    // Neither button cancels: Esc leaves the dialog open.
    void keyPressEvent(QKeyEvent *event) override;
};

// The smart-cleaning dialog, set at start-up.
inline TForm2 *Form2 = nullptr;
