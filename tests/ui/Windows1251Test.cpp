// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder against the C library's own converter, byte by byte: an
// independent table, so a slip in ours cannot be copied into the test.
#include "Windows1251Test.h"

#include "Windows1251.h"

#include <QTest>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include <iconv.h>

namespace {

// One conversion direction of iconv, closed when done.
class Converter {
public:
    Converter()
        : descriptor_(iconv_open("UTF-32LE", "WINDOWS-1251"))
    {}
    ~Converter()
    {
        if (valid())
            iconv_close(descriptor_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    // The code point of one byte, or nothing where the encoding defines none.
    std::optional<char32_t> decode(unsigned char byte)
    {
        char in = static_cast<char>(byte);
        std::array<unsigned char, 4> out{};
        char *inPointer = &in;
        auto *outPointer = reinterpret_cast<char *>(out.data());
        std::size_t inLeft = 1;
        std::size_t outLeft = out.size();
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(descriptor_, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return char32_t(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }

private:
    iconv_t descriptor_;
};

QString Hex(unsigned value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

void Windows1251Test::everyByteAsTheSystemConverterReadsIt()
{
    Converter converter;
    QVERIFY2(converter.valid(), "the C library has no WINDOWS-1251 converter");

    // 0x98 is the one byte the encoding leaves undefined, and the converter
    // refuses it; a label shows it as the C1 control of the same number, as
    // web browsers do, rather than dropping the phone's byte.
    constexpr unsigned char Undefined = 0x98;
    QCOMPARE(converter.decode(Undefined), std::nullopt);
    QCOMPARE(Windows1251::Decode(std::string(1, char(Undefined))), QString(QChar(char16_t(0x0098))));

    QStringList differences;
    for (unsigned byte = 0x01; byte <= 0xFF; ++byte) {
        if (byte == Undefined)
            continue;
        const std::optional<char32_t> expected = converter.decode(static_cast<unsigned char>(byte));
        const QString ours = Windows1251::Decode(std::string(1, static_cast<char>(byte)));
        if (!expected) {
            differences << QStringLiteral("0x%1: undefined for the converter").arg(byte, 2, 16);
        } else if (ours.size() != 1 || ours.front().unicode() != *expected) {
            differences << QStringLiteral("0x%1: U+%2 where the converter reads U+%3")
                               .arg(byte, 2, 16)
                               .arg(ours.isEmpty() ? QStringLiteral("none") : Hex(ours.front().unicode()))
                               .arg(Hex(*expected));
        }
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
}
