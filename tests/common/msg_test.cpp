// Message buffers and the wire encodings, read back through net_message.
#include "common/msg.h"
#include "testsupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// Writes values into a 64-byte buffer and checks them either as raw bytes or by reading them back.
// Each test starts with an empty buffer that doesn't allow overflow. Receive hands the written
// bytes to the global net_message and restarts reading, so it has to follow the writes and come
// before the first read. The read cursor and msg_badread are globals as well, and the overflow
// tests work on the buffer alone.
struct Msg : ::testing::Test {
    uint8_t storage[64];
    sizebuf_t buf;
    void SetUp() override {
        buf = {};
        buf.data = storage;
        buf.maxsize = sizeof(storage);
    }
    std::vector<uint8_t> Bytes() const { return {storage, storage + buf.cursize}; }
    // Makes the written bytes the incoming message.
    void Receive() {
        // This copies the descriptor, not the bytes: both share storage, but a later write to buf
        // doesn't change the size that the reader sees.
        net_message = buf;
        MSG_BeginReading();
    }
};

TEST_F(Msg, CoordinatesAndAnglesEncodeLossily) {
    struct {
        float value;
        std::vector<uint8_t> bytes;
    } coords[] = {{100.0f, {0x20, 0x03}}, {-0.1f, {0, 0}}, {4096.0f, {0x00, 0x80}}};
    // Coordinates are sent in eighths as a 16-bit value, low byte first: 100 * 8 = 800 = 0x0320.
    // -0.1 becomes -0.8 and is cut to 0. 4096 * 8 = 32768 is one more than a signed short holds,
    // so it reads back as -32768 / 8.
    for (const auto &c : coords) {
        SZ_Clear(&buf);
        MSG_WriteCoord(&buf, c.value);
        EXPECT_EQ(Bytes(), c.bytes) << c.value;
    }
    SZ_Clear(&buf);
    MSG_WriteCoord(&buf, 4096.0f);
    Receive();
    EXPECT_EQ(MSG_ReadCoord(), -4096.0f) << "4096 wraps to -4096";

    struct {
        float value;
        uint8_t byte;
    } angles[] = {{90.0f, 64}, {359.9f, 255}, {-90.0f, 192}, {45.9f, 32}};
    // A circle has 256 steps, with the fraction cut off: 45.9 is 32.64 steps and gives 32, where
    // rounding would give 33. -90 is -64 steps, which wraps to 192.
    for (const auto &a : angles) {
        SZ_Clear(&buf);
        MSG_WriteAngle(&buf, a.value);
        ASSERT_EQ(buf.cursize, 1);
        EXPECT_EQ(storage[0], a.byte) << a.value;
    }
    SZ_Clear(&buf);
    // The byte is read as signed: 192 means -64 steps, or -90 degrees, so 270 would also come back
    // as -90.
    MSG_WriteByte(&buf, 192);
    MSG_WriteByte(&buf, 64);
    Receive();
    EXPECT_EQ(MSG_ReadAngle(), -90.0f);
    EXPECT_EQ(MSG_ReadAngle(), 90.0f);
}

TEST_F(Msg, EveryPrimitiveRoundTrips) {
    MSG_WriteChar(&buf, -5);
    MSG_WriteByte(&buf, 250);
    MSG_WriteShort(&buf, -1234);
    MSG_WriteLong(&buf, -123456789);
    MSG_WriteFloat(&buf, 3.25f);
    MSG_WriteString(&buf, "hi");
    // A null string is sent as an empty one, so the reader can't tell the two apart.
    MSG_WriteString(&buf, nullptr);
    Receive();
    EXPECT_EQ(MSG_ReadChar(), -5);
    EXPECT_EQ(MSG_ReadByte(), 250);
    EXPECT_EQ(MSG_ReadShort(), -1234);
    EXPECT_EQ(MSG_ReadLong(), -123456789);
    EXPECT_EQ(MSG_ReadFloat(), 3.25f);
    EXPECT_STREQ(MSG_ReadString(), "hi");
    EXPECT_STREQ(MSG_ReadString(), "");
    EXPECT_FALSE(msg_badread);
    // The message is used up here. -1 lies outside a byte's 0 to 255, so for this read the value
    // alone shows the failure.
    EXPECT_EQ(MSG_ReadByte(), -1);
    EXPECT_TRUE(msg_badread);
}

TEST_F(Msg, ReadsPastTheEndSetBadreadAndStayInside) {
    // A short of 0xffff is a real -1; one byte short of a short is a bad read.
    MSG_WriteShort(&buf, -1);
    Receive();
    // The value is the same as that of a failed read; only msg_badread tells them apart.
    EXPECT_EQ(MSG_ReadShort(), -1);
    EXPECT_FALSE(msg_badread);

    // A float needs four bytes, so one, two or three must all fail without a partial value being
    // used.
    for (int have = 1; have <= 3; have++) {
        SZ_Clear(&buf);
        for (int i = 0; i < have; i++)
            MSG_WriteByte(&buf, 0x41);
        Receive();
        EXPECT_EQ(MSG_ReadFloat(), -1.0f);
        EXPECT_TRUE(msg_badread) << have << " bytes";
        EXPECT_EQ(msg_readcount, 0) << "a failed read does not move the cursor";
    }
}

TEST_F(Msg, StringsEndAtZeroByteFfOrTheEnd) {
    const uint8_t bytes[] = {'a', 'b', 0xff, 'c', 'd'};
    SZ_Write(&buf, bytes, sizeof(bytes));
    Receive();
    // The 0xff is consumed along with the text, so the next read starts at 'c'.
    EXPECT_STREQ(MSG_ReadString(), "ab");
    EXPECT_FALSE(msg_badread);
    EXPECT_STREQ(MSG_ReadString(), "cd");
    EXPECT_TRUE(msg_badread) << "the end of the message ends the string";
}

TEST_F(Msg, LongStringsAreCut) {
    uint8_t big[3000];
    std::memset(big, 'x', sizeof(big));
    sizebuf_t large = {};
    large.data = big;
    // The buffer is filled by hand, with no zero byte in it, so only the reader's own limit can
    // stop the string at 2047 characters.
    large.maxsize = large.cursize = sizeof(big);
    net_message = large;
    MSG_BeginReading();
    EXPECT_EQ(std::strlen(MSG_ReadString()), 2047u);
}

TEST_F(Msg, PrintBuildsOneString) {
    SZ_Print(&buf, "a");
    // The second print overwrites the zero left by the first, so the two texts join and a single
    // terminator remains.
    SZ_Print(&buf, "b");
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'a', 'b', 0}));
}

TEST_F(Msg, OverflowKeepsOnlyWhatCameAfter) {
    buf.allowoverflow = true;
    std::vector<uint8_t> first(60, 1), second(10, 2);
    SZ_Write(&buf, first.data(), 60);
    testing::internal::CaptureStderr();
    // 60 + 10 bytes exceed 64, so the old contents are thrown away and the new bytes go in at the
    // start. The overflowed flag is what tells the caller of the loss.
    SZ_Write(&buf, second.data(), 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SZ_GetSpace: overflow");
    EXPECT_TRUE(buf.overflowed);
    EXPECT_EQ(Bytes(), second);

    // Continuing a string across an overflow never writes before the buffer.
    SZ_Clear(&buf);
    // 62 characters and their zero fill 63 of 64 bytes, so "zz" can't fit even when it reuses that
    // zero. After the reset there is no old terminator to step back over.
    std::string text(62, 'y');
    SZ_Print(&buf, text.c_str());
    testing::internal::CaptureStderr();
    SZ_Print(&buf, "zz");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'z', 'z', 0}));
}

TEST_F(Msg, OverflowWithoutPermissionIsFatal) {
    std::vector<uint8_t> big(65, 0);
    EXPECT_EXIT(SZ_Write(&buf, big.data(), 65), ::testing::ExitedWithCode(1),
                "Error: SZ_GetSpace: overflow without allowoverflow set");
    // Permission to overflow doesn't help here: 65 bytes exceed even an emptied buffer. The exit
    // above ran in a child process, so buf is still empty.
    buf.allowoverflow = true;
    EXPECT_EXIT(SZ_Write(&buf, big.data(), 65), ::testing::ExitedWithCode(1),
                "Error: SZ_GetSpace: 65 is > full buffer size");
}

TEST(SizeBuf, AllocGivesAtLeast256Bytes) {
    Test_StartEngine();
    sizebuf_t b = {};
    SZ_Alloc(&b, 100);
    // Small requests are raised to 256, while 1000 is kept as asked and not rounded up.
    EXPECT_EQ(b.maxsize, 256);
    SZ_Alloc(&b, 1000);
    EXPECT_EQ(b.maxsize, 1000);
}
