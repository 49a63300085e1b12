// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary statuses and record bytes to the three identity readers
// through a phone library that answers from the input.
//
// Input: three status bytes (signed), answered to P2K_GetStatus in turn (then
// 1), and up to three records, each a length byte and its bytes, for seems
// 279, 722 and 4. A record may be longer than the reader asks for: the fake
// then fills the whole count, so a reader asking more than its buffer holds
// shows up under AddressSanitizer.
#include "EasyMoto.h"
#include "PhoneLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

struct Phone {
    std::deque<std::int32_t> statuses;
    std::map<std::int32_t, std::vector<std::uint8_t>> records;
};

Phone phone;

[[noreturn]] void Fail(const char *what, const std::string &text)
{
    std::fprintf(stderr, "identity fuzzer: %s: \"%s\" (%zu bytes)\n", what, text.c_str(), text.size());
    std::abort();
}

// "N/A" exactly when the status it gets is below 1, else a text of its length.
void CheckText(std::string (*read)(), std::size_t length, const char *reader)
{
    const bool answers = phone.statuses.empty() || phone.statuses.front() >= 1;
    const std::string text = read();
    if (answers ? text.size() != length : text != PhoneLink::NotAvailable)
        Fail(reader, text);
}

bool IsHexLetter(char c)
{
    return c >= 'A' && c <= 'F';
}

// The fifteenth digit completes the Luhn sum of all fifteen.
bool LuhnValid(const std::string &imei)
{
    int sum = 0;
    for (std::size_t i = 0; i < imei.size(); ++i) {
        const int digit = imei[imei.size() - 1 - i] - '0';
        const int value = i % 2 == 1 ? 2 * digit : digit;
        sum += value / 10 + value % 10;
    }
    return sum % 10 == 0;
}

void CheckImei()
{
    std::string imei;
    try {
        imei = PhoneLink::PhoneImei();
    } catch (const PhoneLink::ConversionError &error) {
        // The message names the character that is not a digit: only a hex letter can be.
        const std::string message = error.what();
        if (message.size() < 3 || message[0] != '\'' || message[2] != '\'' || !IsHexLetter(message[1]))
            Fail("PhoneImei threw for no hex letter", message);
        return;
    }
    if (imei.size() != 15)
        Fail("PhoneImei length", imei);
    for (const char c : imei)
        if (c < '0' || c > '9')
            Fail("PhoneImei gave a non-digit", imei);
    if (!LuhnValid(imei))
        Fail("PhoneImei check digit", imei);
}

} // namespace

extern "C" {

int32_t P2K_Init(PhoneEventProc)
{
    return EASYMOTO_OK;
}

int32_t P2K_GetStatus(void)
{
    if (phone.statuses.empty())
        return 1;
    const std::int32_t status = phone.statuses.front();
    phone.statuses.pop_front();
    return status;
}

int32_t P2K_Restart(void)
{
    return EASYMOTO_OK;
}

int32_t Seem_Read(int32_t seem, int32_t record, int32_t, int32_t count, uint8_t *buffer)
{
    const auto found = phone.records.find(seem);
    if (record != 1 || found == phone.records.end())
        return EASYMOTO_E_NOT_FOUND;
    if (!buffer || count < 0)
        return EASYMOTO_E_INVALID;
    const std::size_t size = std::min(found->second.size(), static_cast<std::size_t>(count));
    std::copy_n(found->second.begin(), size, buffer);
    return static_cast<int32_t>(size);
}

int32_t File_Delete(const char *)
{
    return EASYMOTO_E_NOT_FOUND;
}

int32_t File_GetFreeSpace(const char *)
{
    return EASYMOTO_E_NOT_FOUND;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    phone = {};
    std::size_t at = 0;
    for (int i = 0; i < 3 && at < size; ++i)
        phone.statuses.push_back(static_cast<std::int8_t>(data[at++]));
    for (const std::int32_t seem : {279, 722, 4}) {
        if (at >= size)
            break;
        const std::size_t wanted = data[at++];
        const std::size_t length = std::min(wanted, size - at);
        phone.records[seem].assign(data + at, data + at + length);
        at += length;
    }

    // The readers in a poll tick's order; each of the first two asks the status once.
    CheckText(PhoneLink::PhoneFlex, 9, "PhoneFlex");
    CheckText(PhoneLink::PhoneSoftwareVersion, 21, "PhoneSoftwareVersion");
    CheckImei();
    return 0;
}
}
