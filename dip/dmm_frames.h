// The DMS device's frames and the reply decoder, over plain bytes (no Win32: they build and can
// be fuzzed natively).
//
// Frame, both directions: lead byte, length byte L, L - 2 payload bytes, checksum; the frame is
// L + 1 bytes and its byte sum is 0 modulo 256. A request's lead byte is the device address.
//
//   auto body = DMMRequestBody(settings.Slot);          // 6 bytes; DMMChecksum(body) follows
//   int rc = ReadReplyFrame(reply, [&](uint8_t* p, size_t n) { return <read n bytes>; });
//   double t; int32_t p, h;
//   if (rc == DMM_DONE && CDMMReplyDecoder().Decode(reply, t, p, h)) { ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "dip/dip_settings.h"

// Results of the framed transfers (the socket code adds Winsock error codes).
constexpr int DMM_DONE = 0;
constexpr int DMM_STOPPED = 1;     // the stop event was found set before the I/O
constexpr int DMM_FAILED = -1;     // select failed, or the peer closed the connection
constexpr int DMM_TIMED_OUT = -2;  // the socket did not become ready in time
constexpr int DMM_BAD_FRAME = -3;  // bad checksum, or a length byte below 2

// A measurement field holding 00 80 marks its quantity absent.
constexpr uint16_t DMM_NO_VALUE = 0x8000;
// What Decode gives for an absent quantity.
constexpr double DMM_TEMPERATURE_ABSENT = -274.0;
constexpr int32_t DMM_QUANTITY_ABSENT = -1;

// One received reply frame: the lead byte and the L - 1 bytes after the length byte (checksum
// included). data() is null or holds exactly dataLength() bytes.
class DMMReply {
public:
    uint32_t leadByte() const { return m_leadByte; }
    uint32_t dataLength() const { return m_dataLength; }
    const uint8_t* data() const { return m_data.get(); }

    // `data` holds `length` bytes, or is null (a frame that failed its checksum).
    void Assign(uint32_t lead, uint32_t length, std::unique_ptr<uint8_t[]> data) {
        m_leadByte = lead;
        m_dataLength = length;
        m_data = std::move(data);
    }
    void FreeData() { m_data.reset(); }

private:
    uint32_t m_leadByte = 0xFFFFFFFFu;
    uint32_t m_dataLength = 0;
    std::unique_ptr<uint8_t[]> m_data;
};

// The byte that brings the sum of `n` bytes and itself to 0 modulo 256.
uint8_t DMMChecksum(const uint8_t* bytes, size_t n);

// The measurement request without its checksum: low byte of the slot, 06 00 01 00 0C.
std::array<uint8_t, 6> DMMRequestBody(uint32_t slot);

// Whether lead byte, length byte and data bytes sum to 0 modulo 256.
bool DMMFrameSumIsZero(uint8_t lead, uint8_t length, const uint8_t* data, size_t n);

// Reads one reply frame through `read(buffer, count)`, which returns DMM_DONE once all count
// bytes arrived and any other transfer code otherwise; that code is returned as it is.
//   DMM_DONE       reply := the frame
//   DMM_BAD_FRAME  length byte below 2 (nothing more read, reply unchanged), or a bad checksum
//                  (reply := lead byte and length, no data)
//   other          the data could not be read whole: reply keeps its lead byte and length but
//                  holds no data
// May throw std::bad_alloc.
template <typename Read>
int ReadReplyFrame(DMMReply& reply, Read&& read) {
    uint8_t lead = 0, length = 0;
    int rc = read(&lead, size_t(1));
    if (rc != DMM_DONE) return rc;
    rc = read(&length, size_t(1));
    if (rc != DMM_DONE) return rc;
    if (length < 2) return DMM_BAD_FRAME;
    const size_t n = size_t(length) - 1;
    std::unique_ptr<uint8_t[]> data(new uint8_t[n]);
    rc = read(data.get(), n);
    if (rc != DMM_DONE) {
        reply.FreeData();
        return rc;
    }
    const bool ok = DMMFrameSumIsZero(lead, length, data.get(), n);
    reply.Assign(lead, uint32_t(n), ok ? std::move(data) : nullptr);
    return ok ? DMM_DONE : DMM_BAD_FRAME;
}

// Turns a measurement reply into temperature (degrees Celsius), pressure (mmHg) and relative
// humidity (per cent). Understands 16 and 12 data bytes with the markers 80 0C at data 2..3
// and B7 0F at data 6..7.
class CDMMReplyDecoder {
public:
    // 16 bytes: the three values (absent ones as DMM_TEMPERATURE_ABSENT / DMM_QUANTITY_ABSENT),
    // true. 12 bytes: the temperature, pressure and humidity absent, false. Anything else:
    // false, nothing written.
    bool Decode(const DMMReply& reply, double& temperature, int32_t& pressure,
                int32_t& humidity) const;
    // The same acceptance, reporting presence in the settings' three sensor flags.
    bool GetPresentValues(const DMMReply& reply, DIPSettings& settings) const;
};
