// The DMM request, the reply framing and the decoder, on byte arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dip/dmm_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The worked example: lead 01, 21.5 degrees, 745 mmHg, 63 %.
const Bytes kExample = {0x01, 0x11, 0x00, 0x00, 0x80, 0x0C, 0x00, 0x00, 0xB7,
                        0x0F, 0x00, 0xD7, 0x00, 0xE9, 0x02, 0x3F, 0x00, 0x9B};

// Hands out bytes of a stream like a receive; a read past the end times out.
struct Stream {
    Bytes bytes;
    size_t pos = 0;
    int reads = 0;
    int operator()(uint8_t* buf, size_t n) {
        ++reads;
        if (bytes.size() - pos < n) return DMM_TIMED_OUT;
        std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return DMM_DONE;
    }
};

int Read(DMMReply& reply, Stream& s) {
    return ReadReplyFrame(reply, [&](uint8_t* b, size_t n) { return s(b, n); });
}

// A reply of 16 data bytes with the given measurement fields, checksum made to fit.
Bytes Reply16(uint16_t t, uint16_t p, uint16_t h) {
    Bytes f = {0x01, 0x11, 0x00, 0x00, 0x80, 0x0C, 0x00, 0x00, 0xB7, 0x0F, 0x00,
               uint8_t(t), uint8_t(t >> 8), uint8_t(p), uint8_t(p >> 8), uint8_t(h),
               uint8_t(h >> 8)};
    f.push_back(DMMChecksum(f.data(), f.size()));
    return f;
}

DMMReply ReplyOf(const Bytes& frame) {
    DMMReply r;
    Stream s{frame};
    EXPECT_EQ(Read(r, s), DMM_DONE);
    return r;
}

// A reply holding exactly `data` (no framing or checksum test): for the decoder alone.
DMMReply DataReply(const Bytes& data) {
    DMMReply r;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
    std::memcpy(copy.get(), data.data(), data.size());
    r.Assign(1, uint32_t(data.size()), std::move(copy));
    return r;
}

// What Decode returns and leaves in its out values (1, 2 and 3 where it writes nothing).
struct Decoded {
    bool ok;
    double t;
    int32_t p, h;
    bool operator==(const Decoded& o) const {
        return ok == o.ok && t == o.t && p == o.p && h == o.h;
    }
};
std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    return os << (d.ok ? "true " : "false ") << d.t << " " << d.p << " " << d.h;
}
Decoded DecodeOf(const DMMReply& r) {
    Decoded d{false, 1, 2, 3};
    d.ok = CDMMReplyDecoder().Decode(r, d.t, d.p, d.h);
    return d;
}
const Decoded kUntouched{false, 1, 2, 3};

TEST(DMMRequest, SlotLowByteLeadsAndTheChecksumClosesTheFrame) {
    auto body = DMMRequestBody(1);
    Bytes frame(body.begin(), body.end());
    frame.push_back(DMMChecksum(body.data(), body.size()));
    EXPECT_EQ(frame, (Bytes{0x01, 0x06, 0x00, 0x01, 0x00, 0x0C, 0xEC}));

    EXPECT_EQ(DMMRequestBody(261)[0], 0x05);
    EXPECT_EQ(DMMRequestBody(0xFFFFFF00u)[0], 0x00);
    for (uint32_t slot : {0u, 7u, 255u, 0x12345678u}) {
        auto b = DMMRequestBody(slot);
        unsigned sum = DMMChecksum(b.data(), b.size());
        for (uint8_t c : b) sum += c;
        EXPECT_EQ(sum % 256, 0u) << slot;
    }
    EXPECT_EQ(DMMChecksum(nullptr, 0), 0);
}

TEST(DMMReplyFrame, TheWorkedExampleIsReadAndDecoded) {
    DMMReply r = ReplyOf(kExample);
    EXPECT_EQ(r.leadByte(), 1u);
    ASSERT_EQ(r.dataLength(), 16u);
    ASSERT_NE(r.data(), nullptr);
    EXPECT_EQ(0, std::memcmp(r.data(), kExample.data() + 2, 16));

    EXPECT_EQ(DecodeOf(r), (Decoded{true, 21.5, 745, 63}));

    // The temperature field 00 80 instead: checksum F2, the temperature absent.
    Bytes absent = kExample;
    absent[11] = 0x00;
    absent[12] = 0x80;
    absent[17] = 0xF2;
    EXPECT_EQ(DecodeOf(ReplyOf(absent)), (Decoded{true, DMM_TEMPERATURE_ABSENT, 745, 63}));
}

TEST(DMMReplyFrame, LengthByteAndChecksum) {
    // L = 2: lead, length and checksum only; accepted with one data byte, not decoded.
    {
        DMMReply r;
        Stream s{{0x01, 0x02, 0xFD}};
        EXPECT_EQ(Read(r, s), DMM_DONE);
        EXPECT_EQ(r.dataLength(), 1u);
        ASSERT_NE(r.data(), nullptr);
        EXPECT_EQ(r.data()[0], 0xFD);
        EXPECT_EQ(DecodeOf(r), kUntouched);
    }
    // L = 0 or 1: bad, and nothing read after the length byte.
    for (uint8_t length : {0, 1}) {
        DMMReply r;
        Stream s{{0x01, length, 0xAA, 0xBB}};
        EXPECT_EQ(Read(r, s), DMM_BAD_FRAME) << int(length);
        EXPECT_EQ(s.pos, 2u);
        EXPECT_EQ(s.reads, 2);
        EXPECT_EQ(r.data(), nullptr);
        EXPECT_EQ(r.leadByte(), 0xFFFFFFFFu);
        EXPECT_EQ(r.dataLength(), 0u);
    }
    // A wrong checksum: no data, but lead byte and length of the frame.
    {
        Bytes bad = kExample;
        bad[17] ^= 0x01;
        DMMReply r;
        Stream s{bad};
        EXPECT_EQ(Read(r, s), DMM_BAD_FRAME);
        EXPECT_EQ(r.data(), nullptr);
        EXPECT_EQ(r.dataLength(), 16u);
        EXPECT_EQ(r.leadByte(), 1u);
        EXPECT_EQ(s.pos, bad.size());
    }
}

TEST(DMMReplyFrame, AnUnfinishedReadLeavesNoBufferBehind) {
    // A reply already held, then a frame cut short in its data: the code of the read, and no
    // buffer whose length would disagree with the recorded one.
    DMMReply r = ReplyOf(kExample);
    Stream cut{Bytes(kExample.begin(), kExample.begin() + 9)};
    EXPECT_EQ(Read(r, cut), DMM_TIMED_OUT);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(r.dataLength(), 16u);

    // Nothing read at all: the reply is left as it was.
    DMMReply kept = ReplyOf(kExample);
    Stream empty{{}};
    EXPECT_EQ(Read(kept, empty), DMM_TIMED_OUT);
    ASSERT_NE(kept.data(), nullptr);
    EXPECT_EQ(kept.dataLength(), 16u);

    // Codes of the read are passed on as they are.
    for (int code : {DMM_STOPPED, DMM_FAILED, 10054}) {
        DMMReply x;
        int calls = 0;
        int rc = ReadReplyFrame(x, [&](uint8_t* b, size_t) {
            *b = 0x11;
            return ++calls == 3 ? code : DMM_DONE;
        });
        EXPECT_EQ(rc, code);
        EXPECT_EQ(x.data(), nullptr);
    }
}

TEST(DMMReplyDecoder, Values) {
    struct Case {
        uint16_t t, p, h;
        double temperature;
        int32_t pressure, humidity;
    } cases[] = {
        {0x00D7, 745, 63, 21.5, 745, 63},
        {0xFF85, 745, 63, -12.3, 745, 63},          // 85 FF
        {0x8001, 745, 63, -3276.7, 745, 63},        // 01 80: present
        {0xF54C, 745, 63, -274.0, 745, 63},         // -2740: reads as the absent mark
        {0x00D7, 0xFFFF, 0xFFFF, 21.5, 65535, 65535},
        {0x00D7, 0x8000, 63, 21.5, -1, 63},
        {0x00D7, 745, 0x8000, 21.5, 745, -1},
        {0x8000, 0x8000, 0x8000, -274.0, -1, -1},
        {0x0000, 0x0000, 0x0000, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeOf(ReplyOf(Reply16(c.t, c.p, c.h)));
        EXPECT_DOUBLE_EQ(d.t, c.temperature) << c.t;
        EXPECT_EQ(d, (Decoded{true, d.t, c.pressure, c.humidity})) << c.t;
    }
}

TEST(DMMReplyDecoder, WhatItDoesNotAccept) {
    const Bytes good(kExample.begin() + 2, kExample.end());  // the 16 data bytes
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"0x81 at data 2", [&] { Bytes d = good; d[2] = 0x81; return d; }()},
        {"data 3", [&] { Bytes d = good; d[3] = 0x0D; return d; }()},
        {"data 6", [&] { Bytes d = good; d[6] = 0xB6; return d; }()},
        {"data 7", [&] { Bytes d = good; d[7] = 0x00; return d; }()},
        {"15 bytes", Bytes(good.begin(), good.end() - 1)},
        {"17 bytes", [&] { Bytes d = good; d.push_back(0); return d; }()},
        {"13 bytes", Bytes(good.begin(), good.begin() + 13)},
        {"1 byte", Bytes{0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeOf(DataReply(c.data)), kUntouched) << c.what;
    }
    EXPECT_EQ(DecodeOf(DMMReply()), kUntouched);

    // 12 bytes: the temperature, the others absent, and false all the same.
    EXPECT_EQ(DecodeOf(DataReply(Bytes(good.begin(), good.begin() + 12))),
              (Decoded{false, 21.5, -1, -1}));
}

TEST(DMMReplyDecoder, PresentValuesInTheSensorFlags) {
    const Bytes good(kExample.begin() + 2, kExample.end());
    struct Case {
        const char* what;
        Bytes data;
        bool result;
        bool t, p, h;  // flags afterwards, all false before
    } cases[] = {
        {"all present", good, true, true, true, true},
        {"pressure absent", [&] { Bytes d = good; d[11] = 0; d[12] = 0x80; return d; }(), true,
         true, false, true},
        {"temperature and humidity absent",
         [&] { Bytes d = good; d[9] = 0; d[10] = 0x80; d[13] = 0; d[14] = 0x80; return d; }(),
         true, false, true, false},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), false, true, false, false},
        {"12 bytes, temperature absent",
         [&] { Bytes d(good.begin(), good.begin() + 12); d[9] = 0; d[10] = 0x80; return d; }(),
         false, false, false, false},
        {"data 2 wrong: the flags stay set", [&] { Bytes d = good; d[2] = 0; return d; }(), false,
         true, true, true},
        {"data 6 wrong: untouched", [&] { Bytes d = good; d[6] = 0; return d; }(), false, false,
         false, false},
        {"15 bytes: untouched", Bytes(good.begin(), good.end() - 1), false, false, false, false},
    };
    for (const Case& c : cases) {
        DMMReply r = DataReply(c.data);
        DIPSettings s;
        EXPECT_EQ(CDMMReplyDecoder().GetPresentValues(r, s), c.result) << c.what;
        EXPECT_EQ(s.TemperatureSensor, c.t) << c.what;
        EXPECT_EQ(s.PressureSensor, c.p) << c.what;
        EXPECT_EQ(s.HumiditySensor, c.h) << c.what;
    }
}

}  // namespace
