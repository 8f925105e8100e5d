// The DMM reply frames over a byte stream (the input, as the device sent it), read one after
// another as the worker reads them, each decoded both ways; and the request frame of a slot.
#include <cmath>
#include <cstring>

#include "dip/dmm_frames.h"
#include "fuzz_support.h"

namespace {

// Plays the input as a device's byte stream to ReadReplyFrame and compares each frame, and both
// ways of decoding it, with the raw bytes. The first four bytes also serve as a slot number for
// the request frame check, but the stream still starts at byte 0. One reply object serves all
// frames. Field reads a little-endian pair: bytes 34 12 give 0x1234.
uint16_t Field(const uint8_t* d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4) {
        uint32_t slot;
        memcpy(&slot, data, 4);
        const auto body = DMMRequestBody(slot);
        // The sum check takes the two leading bytes on their own, so this holds body bytes 2 to 5
        // followed by the checksum.
        const uint8_t rest[5] = {body[2], body[3], body[4], body[5], DMMChecksum(body.data(), body.size())};
        FUZZ_CHECK(body[0] == uint8_t(slot) && body[1] == 6);
        FUZZ_CHECK(DMMFrameSumIsZero(body[0], body[1], rest, 5));
    }

    size_t pos = 0;
    // A stream that ends is a connection the device closed.
    auto read = [&](uint8_t* out, size_t n) {
        if (size - pos < n) {
            pos = size;
            return DMM_FAILED;
        }
        // memcpy needs valid pointers even for zero bytes, so an empty read skips it.
        if (n) memcpy(out, data + pos, n);
        pos += n;
        return DMM_DONE;
    };
    const CDMMReplyDecoder decoder;
    DMMReply reply;
    while (pos < size) {
        const size_t start = pos;
        const int rc = ReadReplyFrame(reply, read);
        FUZZ_CHECK(rc == DMM_DONE || rc == DMM_BAD_FRAME || rc == DMM_FAILED);
        if (rc == DMM_FAILED) break;
        // This relies on ReadReplyFrame having taken two bytes before it reports anything but
        // DMM_FAILED.
        const uint8_t length = data[start + 1];
        if (rc == DMM_BAD_FRAME && length < 2) {
            FUZZ_CHECK(pos == start + 2);
            continue;
        }
        // The length byte counts one more than the data: length 17 means 16 data bytes and 18
        // bytes taken from the stream.
        FUZZ_CHECK(pos == start + length + 1u);
        FUZZ_CHECK(reply.leadByte() == data[start] && reply.dataLength() == length - 1u);
        FUZZ_CHECK((reply.data() != nullptr) == (rc == DMM_DONE));
        if (rc == DMM_DONE) {
            FUZZ_CHECK(memcmp(reply.data(), data + start + 2, reply.dataLength()) == 0);
            unsigned sum = 0;
            for (size_t i = start; i < pos; ++i) sum += data[i];
            FUZZ_CHECK(sum % 256 == 0);
        }

        // Decoding a field cannot give 1e300, so a value still in place shows that Decode did not
        // write the temperature.
        double t = 1e300;
        int32_t p = 123456789, h = 123456789;
        const bool decoded = decoder.Decode(reply, t, p, h);
        DIPSettings flags;
        flags.TemperatureSensor = flags.PressureSensor = flags.HumiditySensor = true;
        const bool present = decoder.GetPresentValues(reply, flags);
        FUZZ_CHECK(decoded == present);
        if (decoded) {
            const uint8_t* d = reply.data();
            FUZZ_CHECK(reply.dataLength() == 16);
            FUZZ_CHECK(flags.TemperatureSensor == (Field(d, 9) != DMM_NO_VALUE));
            FUZZ_CHECK(flags.PressureSensor == (Field(d, 11) != DMM_NO_VALUE));
            FUZZ_CHECK(flags.HumiditySensor == (Field(d, 13) != DMM_NO_VALUE));
            // Temperature is a signed count of tenths: bytes F6 FF are -10, which gives -1.0.
            // Pressure and humidity stay unsigned.
            FUZZ_CHECK(t == (flags.TemperatureSensor ? int16_t(Field(d, 9)) / 10.0 : DMM_TEMPERATURE_ABSENT));
            FUZZ_CHECK(p == (flags.PressureSensor ? int32_t(Field(d, 11)) : DMM_QUANTITY_ABSENT));
            FUZZ_CHECK(h == (flags.HumiditySensor ? int32_t(Field(d, 13)) : DMM_QUANTITY_ABSENT));
        } else if (t != 1e300) {
            // Only a 12-byte reply writes anything when it is not accepted.
            FUZZ_CHECK(reply.dataLength() == 12 && p == DMM_QUANTITY_ABSENT && h == DMM_QUANTITY_ABSENT);
            FUZZ_CHECK(!std::isnan(t));
        } else {
            FUZZ_CHECK(p == 123456789 && h == 123456789);
        }
        reply.FreeData();
    }
    return 0;
}
