// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeEasyMoto.h"
#include "PhoneLink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

using namespace PhoneLink;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Checks the readers of the phone's identity texts against the fake library. Each test starts from
// an empty log and a fresh script, stores raw bytes under a seem number, calls a reader, and
// compares both the returned text and the calls that reached the library. The flex and software
// version readers ask for the status before they read, while the IMEI reader goes straight to its
// record. The IMEI cases run as a parameterised suite on the same fixture, and each row gives
// either the decoded digits or the letter that the thrown error must name.
class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override { FakeEasyMoto::Reset(); }

    static void Serve(std::int32_t seem, Bytes record) { FakeEasyMoto::Answers().records[seem] = std::move(record); }

    // The IMEI record: its length byte, then the identity block.
    static void ServeIdentityBlock(const Bytes &block)
    {
        // The leading 8 counts the block bytes that follow, so the record is nine bytes long, the
        // size that the IMEI read asks for.
        Bytes record{8};
        record.insert(record.end(), block.begin(), block.end());
        Serve(4, record);
    }
};

TEST_F(IdentityTest, ReadersWithoutAnAnsweringPhoneGiveNotAvailable)
{
    // Neither zero nor a negative status lets a read go out. The log holds one status query for
    // each of the two readers and no Seem_Read.
    for (const std::int32_t status : {0, -1, INT32_MIN}) {
        FakeEasyMoto::Reset();
        FakeEasyMoto::Answers().status = status;
        EXPECT_EQ(PhoneFlex(), "N/A");
        EXPECT_EQ(PhoneSoftwareVersion(), "N/A");
        EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus", "P2K_GetStatus")) << status;
    }
}

TEST_F(IdentityTest, FlexTakesTheEvenBytesAndKeepsZeros)
{
    FakeEasyMoto::Answers().status = 1;
    // Seventeen bytes give nine characters, taken at offsets 0, 2 and so on up to 16.
    Serve(279, {0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 0x45, 0, 0x46, 0, 0x47, 0, 0x48, 0, 0x49});
    EXPECT_EQ(PhoneFlex(), "ABCDEFGHI");
    EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus", "Seem_Read(279,1,1,17)"));

    // The odd bytes are non-zero here, so one slipping into the result would show. The zeros at
    // even offsets stay in the text, which is why the expected string is built with an explicit
    // length of 9.
    Serve(279, {'R', 1, '3', 2, 'X', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(PhoneFlex(), std::string("R3X\0\0\0\0\0\0", 9));
}

TEST_F(IdentityTest, ShortOrFailedReadsGiveZerosNotGarbage)
{
    FakeEasyMoto::Answers().status = 1;
    // Offsets 0 and 2 give A and B, the x at offset 1 is skipped, and the seven characters past
    // the end of the record are zero.
    Serve(279, {'A', 'x', 'B'});
    EXPECT_EQ(PhoneFlex(), std::string("AB\0\0\0\0\0\0\0", 9));
    // No record at all: the read fails and every byte stays zero.
    EXPECT_EQ(PhoneSoftwareVersion(), std::string(21, '\0'));
    // Zero bytes decode to the digit 0, and their check digit is 0 too, so the result is fifteen
    // '0' characters rather than NULs.
    EXPECT_EQ(PhoneImei(), std::string(15, '0'));
}

TEST_F(IdentityTest, SoftwareVersionIsTheTwentyOneBytesFromPositionFour)
{
    FakeEasyMoto::Answers().status = 2;
    Bytes record{'x', 'y', 'z', 'w'};
    // Building the string from a literal stops at the first NUL, so text holds 18 characters. With
    // the four leading bytes that makes 22; the resize adds two zeros and the last byte is set by
    // hand.
    const std::string text = "R374_G_0E.30.49R_A\0\0Z";
    record.insert(record.end(), text.begin(), text.end());
    record.resize(25);
    record[24] = 'Z';
    Serve(722, record);

    const std::string version = PhoneSoftwareVersion();
    EXPECT_EQ(version.size(), 21U);
    EXPECT_EQ(version, std::string("R374_G_0E.30.49R_A\0\0Z", 21));
    EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus", "Seem_Read(722,1,0,25)"));
}

struct ImeiCase {
    const char *name;
    Bytes block;
    std::string result; // or the letter the error names
    bool fails;
};

// The case's name, so that test names stay the same from build to build.
void PrintTo(const ImeiCase &imeiCase, std::ostream *out)
{
    *out << imeiCase.name;
}

class ImeiTest : public IdentityTest, public ::testing::WithParamInterface<ImeiCase> {};

TEST_P(ImeiTest, DecodesTheBlockAndRecomputesTheCheckDigit)
{
    ServeIdentityBlock(GetParam().block);
    if (GetParam().fails) {
        try {
            PhoneImei();
            FAIL() << "expected a conversion error";
        } catch (const ConversionError &error) {
            EXPECT_STREQ(error.what(), ("'" + GetParam().result + "' is not a valid integer value").c_str());
        }
    } else {
        EXPECT_EQ(PhoneImei(), GetParam().result);
    }
    // No status query of its own: it reads whatever the status.
    EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("Seem_Read(4,1,0,9)"));
}

// In "ascending", 0x1A gives digit 1 from its high half. The next six bytes give two digits each,
// low half first, so 0x32 gives 2 then 3. The low half of the last byte is digit 14. That makes
// 12345678901230; doubling every second digit and adding up gives 55, so the check digit is 5.
INSTANTIATE_TEST_SUITE_P(
    IdentityBlocks, ImeiTest,
    ::testing::Values(
        ImeiCase{"ascending", {0x1A, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00}, "123456789012305", false},
        ImeiCase{"descending", {0x9A, 0x78, 0x56, 0x34, 0x12, 0x90, 0x78, 0x00}, "987654321098700", false},
        ImeiCase{"nines", {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x00}, "999999999999903", false},
        ImeiCase{"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, "000000000000000", false},
        // Digit 14 comes from the last block byte's low half.
        ImeiCase{"digit_14_from_last_byte", {0x3A, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, "351000000000070", false},
        // Letters where nothing is converted are ignored.
        ImeiCase{
            "unconverted_letters_ignored", {0x1F, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0xF0}, "123456789012305", false},
        // Character 10 is converted before character 7.
        ImeiCase{"letter_10_before_7", {0x1A, 0x32, 0x54, 0xC6, 0x98, 0x1B, 0x32, 0x00}, "B", true},
        // Odd characters come after all even ones: 13 before 1.
        ImeiCase{"letter_13_before_1", {0xAA, 0x32, 0x54, 0x76, 0x98, 0x10, 0xD2, 0x00}, "D", true},
        ImeiCase{"letter_in_character_1", {0xEA, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00}, "E", true}));

} // namespace
