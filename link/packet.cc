/*
 * Turns encoded data fields into Kermit packets and arriving bytes back into them. build_packet
 * frames a field and ends it with block_check. In the other direction reader_feed collects a body
 * over many calls, keeping its place in PacketReader, and verify_packet then tests the check and
 * splits the body. reader_feed judges LEN alone, so a body it hands out may be damaged until
 * verify_packet accepts it.
 */
#include "link/packet.h"

#include <utility>

namespace kestrel::link {
namespace {

// Works from the low bit up, starting at 0, with the polynomial in reflected form. Another start
// value or bit order would no longer match the peer's type 3 checks.
std::uint16_t crc_ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    unsigned c = b;
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = ((crc ^ c) & 1u) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (low) crc = static_cast<std::uint16_t>(crc ^ 0x8408u);
      c >>= 1;
    }
  }
  return crc;
}

unsigned byte_sum(std::span<const std::uint8_t> bytes) {
  unsigned s = 0;
  for (std::uint8_t b : bytes) s += b;
  return s;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string block_check(int type, std::span<const std::uint8_t> bytes) {
  std::string out;
  if (type == 3) {
    const unsigned crc = crc_ccitt(bytes);
    // The 16 bits are split 4 + 6 + 6, so tochar gives bytes from 32 to 95.
    out += static_cast<char>(tochar(static_cast<int>((crc >> 12) & 15u)));
    out += static_cast<char>(tochar(static_cast<int>((crc >> 6) & 63u)));
    out += static_cast<char>(tochar(static_cast<int>(crc & 63u)));
  } else if (type == 2) {
    const unsigned s = byte_sum(bytes) & 0xFFFu;
    out += static_cast<char>(tochar(static_cast<int>((s >> 6) & 63u)));
    out += static_cast<char>(tochar(static_cast<int>(s & 63u)));
  } else {
    const unsigned s = byte_sum(bytes);
    // Bits 6 and 7 are folded into the low six: a sum of 193 gives 193 + 3 = 196, and 196 & 63 = 4
    // is sent as byte 36.
    out += static_cast<char>(tochar(static_cast<int>((s + ((s & 192u) >> 6)) & 63u)));
  }
  return out;
}

std::string build_packet(const Frame& f, int seq, char type, std::string_view data) {
  std::string p(static_cast<std::size_t>(f.npad), static_cast<char>(f.padc));
  p += static_cast<char>(kMark);
  // Padding and MARK lie before this point and stay out of the check.
  const std::size_t from = p.size();
  p += static_cast<char>(tochar(static_cast<int>(data.size()) + 2 + check_length(f.check_type)));
  p += static_cast<char>(tochar(seq & 63));
  p += type;
  p += data;
  p += block_check(f.check_type, as_bytes(std::string_view(p).substr(from)));
  p += static_cast<char>(f.eol);
  return p;
}

bool verify_packet(const RawPacket& raw, int type, Packet& out) {
  const std::string_view b = raw.body;
  const std::size_t n = static_cast<std::size_t>(check_length(type));
  // LEN, SEQ, TYPE and the check at least.
  if (b.size() < 3 + n) return false;
  const std::string_view covered = b.substr(0, b.size() - n);
  // Failure returns before `out` is touched, so a caller can try another check type on the same
  // body.
  if (block_check(type, as_bytes(covered)) != b.substr(b.size() - n)) return false;
  out.seq = unchar(static_cast<std::uint8_t>(b[1])) & 63;
  out.type = b[2];
  out.data.assign(covered.substr(3));
  return true;
}

bool reader_feed(PacketReader& r, std::uint8_t byte, RawPacket& out) {
  if (byte == kMark) {
    r.in_packet = true;
    r.wanted = -1;
    r.body.clear();
    return false;
  }
  if (!r.in_packet) return false;
  if (r.wanted < 0) {
    const int len = unchar(byte);
    if (len < kMinLen || len > kMaxReadLen) {
      r.in_packet = false;
      return false;
    }
    r.wanted = len;
    r.body.assign(1, static_cast<char>(byte));
    return false;
  }
  r.body += static_cast<char>(byte);
  if (--r.wanted > 0) return false;
  r.in_packet = false;
  out.body = std::move(r.body);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  r.body.clear();
  return true;
}

}  // namespace kestrel::link
