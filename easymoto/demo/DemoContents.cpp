// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoContents.h"

#include <string_view>

namespace easymoto {

namespace {

// Odd bytes are padding; the program reads the even ones.
std::vector<std::uint8_t> flexRecord(std::string_view flex)
{
    std::vector<std::uint8_t> bytes;
    for (const char c : flex) {
        if (!bytes.empty())
            bytes.push_back(0);
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

// A four-byte header (the text's length last), then the text.
std::vector<std::uint8_t> versionRecord(std::string_view version)
{
    std::vector<std::uint8_t> bytes{0x00, 0x01, 0x00, static_cast<std::uint8_t>(version.size())};
    bytes.insert(bytes.end(), version.begin(), version.end());
    return bytes;
}

// A length byte, then the identity block in 3GPP TS 24.008 order: digit 1
// beside the "odd, IMEI" type nibble, then two digits a byte, the lower-numbered
// one in the low nibble.
std::vector<std::uint8_t> imeiRecord(const std::string &fourteenDigits)
{
    const std::string imei = fourteenDigits + luhnCheckDigit(fourteenDigits);
    const auto digit = [&imei](std::size_t i) { return static_cast<std::uint8_t>(imei[i] - '0'); };
    std::vector<std::uint8_t> bytes{8, static_cast<std::uint8_t>(unsigned{digit(0)} << 4U | 0xAU)};
    for (std::size_t i = 1; i < imei.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(i + 1) << 4U | digit(i)));
    return bytes;
}

} // namespace

char luhnCheckDigit(const std::string &fourteenDigits)
{
    int sum = 0;
    for (std::size_t i = 0; i < fourteenDigits.size(); ++i) {
        int value = fourteenDigits[i] - '0';
        // Counting from the check digit, every second digit is doubled.
        if (i % 2 == 1) {
            value *= 2;
            if (value > 9)
                value -= 9;
        }
        sum += value;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

PhoneContents demoContents()
{
    PhoneContents phone;
    phone.records[{279, 1}] = flexRecord("KS26_DEMO");
    phone.records[{722, 1}] = versionRecord("KS26.R01.07_DEMO_0415");
    phone.records[{4, 1}] = imeiRecord("00124426260071");

    // Sizes are invented but of the right kind, so that cleaning frees a
    // visible number of kilobytes.
    auto &a = phone.drives["a"];
    a.capacity = std::int64_t{4} * 1024 * 1024;
    a.files = {
        {"mobile/system/shutter1.amr", 5126},
        {"mobile/system/shutter2.amr", 6374},
        {"mobile/system/shutter3.amr", 4890},
        {"mobile/system/shutter4.amr", 7702},
        {"mobile/system/shutter5.amr", 5958},
        {"mobile/audio/MyToneDB.db", 49152},
        {"itunes.dat", 13517},
        {"iTAP_User_Dictionary", 24576},
        {"bullet_circle.gif", 71},
        {"phonebook_loading_30x30_c.gif", 1839},
        {"normal_radio_checked.gif", 122},
        {"mms_ins_smil.gif", 286},
        {"mms_att_unsup_drm_dcf.gif", 311},
        {"mms_att_unsup_drm.gif", 305},
        {"normal_unchecked_box.gif", 97},
        {"normal_disabled_checked_box.gif", 114},
        {"mms_att_video_drm_dcf.gif", 342},
        {"mms_att_audio.gif", 268},
        {"mms_att_image.gif", 281},
        {"mms_ins_unknown.gif", 259},
        {"normal_disabled_unchecked_box.gif", 93},
        {"mms_att_img_drm_dcf.gif", 338},
        {"space.gif", 43},
        {"mms_att_unsup.gif", 274},
        {"mms_att_vcard_drm.gif", 326},
        {"normal_disabled_radio_checked.gif", 118},
        {"mms_att_vcal.gif", 290},
        {"bullet_disc.gif", 68},
        {"normal_disabled_radio_unchecked.gif", 109},
        {"requested.gif", 412},
        {"mms_att_audio_drm.gif", 319},
        {"normal_checked_box.gif", 126},
        {"focus_radio_unchecked.gif", 131},
        {"mms_att_video.gif", 277},
        {"focus_unchecked_box.gif", 104},
        {"mms_att_audio_drm_dcf.gif", 347},
        {"mms_att_txt.gif", 255},
        {"unavailable.gif", 398},
        {"focus_radio_checked.gif", 137},
        {"mms_att_video_drm.gif", 322},
        {"normal_radio_unchecked.gif", 115},
        {"focus_checked_box.gif", 129},
        {"mms_att_vcard.gif", 283},
        {"bullet_square.gif", 66},
        {"chatlog", 18843},
        // Never deleted by the program.
        {"mobile/audio/Morning_Bells.mp3", 412877},
        {"mobile/audio/Harbour_Lights.mid", 9214},
        {"mobile/picture/Wallpaper_Sunrise.jpg", 58310},
    };

    auto &c = phone.drives["c"];
    c.capacity = std::int64_t{1024} * 1024;
    c.files = {
        {"mobile/picture/Photo_0001.jpg", 187305},
        {"mobile/picture/Photo_0002.jpg", 201442},
        {"mobile/video/Clip_0001.3gp", 298771},
    };

    phone.systemFiles = {{"ALARMCLOCK", 1536}, {"PHONEBOOK", 8192}};
    return phone;
}

} // namespace easymoto
