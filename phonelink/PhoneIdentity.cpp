// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneLink.h"

#include "EasyMoto.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace PhoneLink {

namespace {

constexpr std::int32_t FlexSeem = 279;
constexpr std::int32_t SoftwareVersionSeem = 722;
constexpr std::int32_t IdentitySeem = 4;

// Reads a whole record into a zeroed buffer. The result is not looked at: a
// short or failed read leaves zeros, which the caller decodes like any bytes.
template <std::size_t N> std::array<std::uint8_t, N> ReadRecord(std::int32_t seem, std::int32_t mode)
{
    std::array<std::uint8_t, N> buffer{};
    Seem_Read(seem, 1, mode, static_cast<std::int32_t>(N), buffer.data());
    return buffer;
}

char HexDigit(unsigned nibble)
{
    return "0123456789ABCDEF"[nibble & 0xFU];
}

int DecimalValue(char c)
{
    if (c < '0' || c > '9')
        throw ConversionError(c);
    return c - '0';
}

} // namespace

ConversionError::ConversionError(char character)
    : std::runtime_error(std::string("'") + character + "' is not a valid integer value")
{}

std::string PhoneFlex()
{
    if (P2K_GetStatus() < 1)
        return NotAvailable;
    const auto record = ReadRecord<17>(FlexSeem, 1);
    std::string text;
    for (std::size_t i = 0; i < record.size(); i += 2)
        text += static_cast<char>(record[i]);
    return text;
}

std::string PhoneSoftwareVersion()
{
    if (P2K_GetStatus() < 1)
        return NotAvailable;
    const auto record = ReadRecord<25>(SoftwareVersionSeem, 0);
    return {record.begin() + 4, record.end()};
}

std::string PhoneImei()
{
    // Byte 0 is the record's length; the identity block follows. Its byte 0
    // holds digit 1 in the high half, every later byte two digits, the
    // lower-numbered one in the low half.
    const auto record = ReadRecord<9>(IdentitySeem, 0);
    std::string imei(15, '0');
    imei[0] = HexDigit(record[1] >> 4U);
    for (std::size_t k = 1; k <= 7; ++k) {
        imei[2 * k - 1] = HexDigit(record[k + 1]);
        imei[2 * k] = HexDigit(record[k + 1] >> 4U);
    }

    // Luhn over characters 1 to 14 (1-based); the doubled ones first, from the
    // right, so that the first non-digit met in this order is the one named.
    int sum = 0;
    const auto character = [&imei](int position) { return imei[static_cast<std::size_t>(position - 1)]; };
    for (int position = 14; position >= 2; position -= 2) {
        const int doubled = 2 * DecimalValue(character(position));
        sum += doubled / 10 + doubled % 10;
    }
    for (int position = 13; position >= 1; position -= 2)
        sum += DecimalValue(character(position));

    imei[14] = static_cast<char>('0' + (10 - sum % 10) % 10);
    return imei;
}

} // namespace PhoneLink
