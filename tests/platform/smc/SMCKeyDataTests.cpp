/*
 * Pins down the byte formats used to talk to the SMC: the 80-byte request structure, the
 * four-character codes for keys and types, and the number encodings those types name. Byte order
 * differs between the layers, which is what most of the expected bytes guard. Each encoder is
 * checked against fixed bytes and then by decoding its own output.
 */
#include <gtest/gtest.h>

#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {
namespace {

// Fields get values whose bytes differ, so a misplaced or reversed field shows. Multi-byte fields
// are little-endian: 0x11223344 puts 0x44 at offset 44.
TEST(SMCKeyData, WireLayoutPutsEveryFieldAtItsOffset) {
    SMCKeyData_t data;
    data.key = *fourCharCode("F0Tg");
    data.vers.release = 0x0102;
    data.pLimitData.memPLimit = 0x0A0B0C0D;
    data.keyInfo.dataSize = 4;
    data.keyInfo.dataType = *fourCharCode("flt ");
    data.keyInfo.dataAttributes = 0xD0;
    data.result = 0x84;
    data.status = 7;
    data.data8 = kSMCCommandWriteBytes;
    data.data32 = 0x11223344;
    data.bytes[0] = 0xAA;
    data.bytes[31] = 0xBB;
    const auto wire = encodeSMCKeyData(data);

    EXPECT_EQ(wire.size(), 80u);
    EXPECT_EQ(wire[0], 'g');  // little-endian: the last character is the low byte
    EXPECT_EQ(wire[3], 'F');
    // The low byte of release 0x0102.
    EXPECT_EQ(wire[8], 0x02);
    EXPECT_EQ(wire[24], 0x0D);
    EXPECT_EQ(wire[28], 4);
    // The type code has 'f' as its highest byte, so on the wire "flt " is stored back to front.
    EXPECT_EQ(wire[32], ' ');
    EXPECT_EQ(wire[35], 'f');
    EXPECT_EQ(wire[36], 0xD0);
    EXPECT_EQ(wire[40], 0x84);
    EXPECT_EQ(wire[41], 7);
    EXPECT_EQ(wire[42], 6);
    EXPECT_EQ(wire[44], 0x44);
    EXPECT_EQ(wire[48], 0xAA);
    EXPECT_EQ(wire[79], 0xBB);
    // Gaps that align the next field must be zero, not leftover memory.
    for (std::size_t padding : {10, 11, 37, 38, 39, 43}) EXPECT_EQ(wire[padding], 0) << padding;

    const auto back = decodeSMCKeyData(wire);
    // Encoding the decoded structure again compares all 80 bytes at once, not just the fields
    // named below.
    EXPECT_EQ(encodeSMCKeyData(back), wire);
    EXPECT_EQ(back.keyInfo.dataType, data.keyInfo.dataType);
    EXPECT_EQ(back.data32, data.data32);
}

TEST(SMCKeyData, FourCharacterCodesPackFirstCharacterHighest) {
    // 'T', 'G', '0' and 'D' are 0x54, 0x47, 0x30 and 0x44, first character highest.
    EXPECT_EQ(fourCharCode("TG0D"), 0x54473044u);
    EXPECT_FALSE(fourCharCode("TG0"));
    EXPECT_FALSE(fourCharCode("TG0DX"));
    EXPECT_EQ(fourCharString(0x666C7420u), "flt ");
    std::string latin = "A\xC3\xA9";  // a byte above 0x7F is the character of that code point
    // Appended separately because a NUL inside the literal would end the string there.
    latin.push_back('\0');
    latin.push_back(' ');
    EXPECT_EQ(fourCharString(0x41E90020u), latin);
}

// The integer types and the fixed-point ones are big-endian, "flt " is a little-endian float.
// "fpe2" has two fraction bits: 0x5DC0 is 24000, and 24000 / 4 = 6000. "sp78" is signed with
// eight: 0xFB80 is -1152, and -1152 / 256 = -4.5. An unsupported type or too few bytes give no
// value.
TEST(SMCValueCodec, DecodesEveryTypeAsTheFirmwareEncodesIt) {
    struct Case {
        const char* type;
        std::vector<std::uint8_t> bytes;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"ui8 ", {0x02}, 2},
        {"ui16", {0x01, 0x02}, 258},
        {"ui32", {0x00, 0x01, 0x00, 0x00}, 65536},
        {"flt ", {0x00, 0x00, 0xC8, 0x42}, 100},
        {"fpe2", {0x5D, 0xC0}, 6000},
        {"fpe2", {0x17, 0x70}, 1500},
        {"fpe2", {0x1F, 0x40}, 2000},
        {"sp78", {0x2D, 0x80}, 45.5},
        // Signed: below freezing reads below 0 °C.
        {"sp78", {0xFB, 0x80}, -4.5},
        {"sp78", {0xFF, 0x00}, -1},
        {"sp78", {0x80, 0x00}, -128},
        {"sp78", {0x7F, 0xFF}, 32767.0 / 256},
        {"si16", {0x00, 0x01}, std::nullopt},
        {"flt ", {0x00, 0x00}, std::nullopt},  // too short for the type
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SMCValueCodec::decode(c.type, c.bytes.data(), c.bytes.size()), c.value) << c.type;
    }
}

// The limits follow from the widths: "fpe2" ends at 65535 / 4 = 16383.75, so 16384 is refused, and
// "sp78" runs from -128 to just under 128. A type without an encoder is refused too.
TEST(SMCValueCodec, EncodingRoundTripsAndRefusesWhatATypeCannotHold) {
    struct Case {
        const char* type;
        double value;
        bool fits;
    };
    const Case cases[] = {
        {"ui8 ", 200, true},    {"ui8 ", 256, false},  {"ui16", 65535, true}, {"ui32", 4e9, true},
        {"flt ", 5779.5, true}, {"flt ", -3.25, true}, {"fpe2", 1500, true},  {"fpe2", 16384, false},
        {"fpe2", -1, false},    {"sp78", 45.5, true},  {"sp78", 300, false},  {"hex_", 1, false},
        {"sp78", -4.5, true},   {"sp78", -128, true},  {"sp78", 128, false},  {"sp78", -128.25, false},
    };
    for (const auto& c : cases) {
        SMCValueCodec::Bytes bytes{};
        ASSERT_EQ(SMCValueCodec::encode(c.type, c.value, bytes), c.fits) << c.type << " " << c.value;
        if (c.fits) {
            // Four bytes are passed whatever the type, so decoding must use only the leading bytes
            // the type needs.
            EXPECT_EQ(SMCValueCodec::decode(c.type, bytes.data(), 4), c.value) << c.type;
        }
    }
    SMCValueCodec::Bytes fpe2{};
    SMCValueCodec::encode("fpe2", 1500, fpe2);
    // 1500 * 4 = 6000 = 0x1770, high byte first.
    EXPECT_EQ(fpe2[0], 0x17);
    EXPECT_EQ(fpe2[1], 0x70);
    SMCValueCodec::Bytes sp78{};
    SMCValueCodec::encode("sp78", -4.5, sp78);
    // -4.5 * 256 = -1152, which is 0xFB80 in two's complement.
    EXPECT_EQ(sp78[0], 0xFB);
    EXPECT_EQ(sp78[1], 0x80);
}

TEST(IOReturn, NamesKnownResultsAndAdmitsUnknownOnes) {
    EXPECT_EQ(machErrorString(kIOReturnError), "(iokit/common) general error");
    EXPECT_EQ(machErrorString(kIOReturnNotPermitted), "(iokit/common) not permitted");
    EXPECT_EQ(machErrorString(12345), "unknown error");
}

}  // namespace
}  // namespace quillmar::platform
