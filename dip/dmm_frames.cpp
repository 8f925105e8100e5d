/*
 * Forms and checks the byte sum that closes a frame, builds the request body and reads reply
 * fields at fixed offsets. Both decoder methods test the length first, then the markers, then the
 * fields. No state is kept between calls.
 */
#include "dip/dmm_frames.h"

namespace {

constexpr uint32_t kLongReply = 16;
constexpr uint32_t kShortReply = 12;

uint16_t Field(const uint8_t* data, size_t at) {
    return uint16_t(data[at] | (uint16_t(data[at + 1]) << 8));
}

// Must pass before any marker or field is read: it rules out null data and bounds the offsets.
bool KnownLength(const DMMReply& r) {
    return r.data() && (r.dataLength() == kLongReply || r.dataLength() == kShortReply);
}

bool MeasurementMarker(const uint8_t* d) { return d[6] == 0xB7 && d[7] == 0x0F; }
bool ReplyMarker(const uint8_t* d) { return d[2] == 0x80 && d[3] == 0x0C; }

}  // namespace

uint8_t DMMChecksum(const uint8_t* bytes, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    // For slot 1 the body sums to 20, so the checksum is 236 (EC).
    return uint8_t((256u - sum % 256u) % 256u);
}

std::array<uint8_t, 6> DMMRequestBody(uint32_t slot) {
    return {uint8_t(slot & 0xFFu), 0x06, 0x00, 0x01, 0x00, 0x0C};
}

bool DMMFrameSumIsZero(uint8_t lead, uint8_t length, const uint8_t* data, size_t n) {
    unsigned sum = unsigned(lead) + length;
    for (size_t i = 0; i < n; ++i) sum += data[i];
    return sum % 256u == 0;
}

bool CDMMReplyDecoder::Decode(const DMMReply& reply, double& temperature, int32_t& pressure,
                              int32_t& humidity) const {
    if (!KnownLength(reply)) return false;
    const uint8_t* d = reply.data();
    if (!MeasurementMarker(d) || !ReplyMarker(d)) return false;
    const uint16_t t = Field(d, 9);
    // The absent mark is tested on the raw word; as a signed value it would read -3276.8. Bytes F6
    // FF are -10, giving -1.0.
    temperature = t == DMM_NO_VALUE ? DMM_TEMPERATURE_ABSENT : int16_t(t) / 10.0;
    // Data 11 is the checksum here, and a field read there would run past the end.
    if (reply.dataLength() == kShortReply) {
        pressure = DMM_QUANTITY_ABSENT;
        humidity = DMM_QUANTITY_ABSENT;
        return false;
    }
    const uint16_t p = Field(d, 11), h = Field(d, 13);
    pressure = p == DMM_NO_VALUE ? DMM_QUANTITY_ABSENT : int32_t(p);
    humidity = h == DMM_NO_VALUE ? DMM_QUANTITY_ABSENT : int32_t(h);
    return true;
}

bool CDMMReplyDecoder::GetPresentValues(const DMMReply& reply, DIPSettings& settings) const {
    if (!KnownLength(reply)) return false;
    const uint8_t* d = reply.data();
    if (!MeasurementMarker(d)) return false;
    // Set before the second marker is tested, so a false result can leave all three true.
    settings.TemperatureSensor = true;
    settings.PressureSensor = true;
    settings.HumiditySensor = true;
    if (!ReplyMarker(d)) return false;
    if (Field(d, 9) == DMM_NO_VALUE) settings.TemperatureSensor = false;
    if (reply.dataLength() == kShortReply) {
        settings.PressureSensor = false;
        settings.HumiditySensor = false;
        return false;
    }
    if (Field(d, 11) == DMM_NO_VALUE) settings.PressureSensor = false;
    if (Field(d, 13) == DMM_NO_VALUE) settings.HumiditySensor = false;
    return true;
}
