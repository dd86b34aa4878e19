// Kermit packets on the line: MARK, LEN, SEQ, TYPE, DATA, CHECK, and the
// end-of-line byte the receiver asked for. LEN counts the bytes from SEQ to
// the end of CHECK, at most 94 (short packets only: the calculators know no
// long ones). The block check covers LEN to the end of DATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::link {

inline constexpr std::uint8_t kMark = 1;  // Ctrl-A starts every packet
inline constexpr int kMaxLen = 94;        // the largest LEN a short packet has
inline constexpr int kMinLen = 3;         // SEQ, TYPE and a one-byte check
// The largest LEN taken in: one more than a short packet may have, since a
// widely used peer overshoots by one (LEN written as DEL) when a 3-byte
// check meets much prefixing. This side never sends it.
inline constexpr int kMaxReadLen = kMaxLen + 1;

constexpr std::uint8_t tochar(int x) { return static_cast<std::uint8_t>(x + 32); }
constexpr int unchar(std::uint8_t c) { return c - 32; }
constexpr std::uint8_t ctl(std::uint8_t c) { return static_cast<std::uint8_t>(c ^ 64); }

// Block check types 1 (a folded sum), 2 (a 12-bit sum) and 3 (CRC-CCITT).
constexpr int check_length(int type) { return type; }

// The check of type 1, 2 or 3 over `bytes`, as the bytes that end a packet.
std::string block_check(int type, std::span<const std::uint8_t> bytes);

// A packet's frame, built for the line: optional padding, MARK, LEN, SEQ,
// TYPE, `data` (already encoded), the check, `eol`. The caller keeps LEN
// within the peer's limit.
struct Frame {
  int npad = 0;
  std::uint8_t padc = 0;
  std::uint8_t eol = '\r';
  int check_type = 1;
};
std::string build_packet(const Frame& f, int seq, char type, std::string_view data);

// A packet as the reader cut it from the line, its check not yet verified
// (the type that applies depends on where the exchange stands).
struct RawPacket {
  std::string body;  // LEN through the last check byte
};

// A packet whose check is right: its number, its type and its data field
// (still encoded).
struct Packet {
  int seq = 0;
  char type = 0;
  std::string data;
};

// Whether `raw` carries a right check of `type`; if so, `out` is filled.
[[nodiscard]] bool verify_packet(const RawPacket& raw, int type, Packet& out);

// Cuts packets out of the bytes that arrive: everything before a MARK is
// skipped (end-of-line bytes, noise), and a MARK inside a packet starts the
// packet afresh, since a MARK never appears within one (control bytes are
// always prefixed), so a packet that lost bytes is given up for the one
// that follows it.
struct PacketReader {
  bool in_packet = false;
  int wanted = 0;  // bytes still missing after LEN, or -1 while LEN is awaited
  std::string body;
};

// Feeds one byte; true when it completed a packet, which is moved to `out`.
[[nodiscard]] bool reader_feed(PacketReader& r, std::uint8_t byte, RawPacket& out);

}  // namespace kestrel::link
