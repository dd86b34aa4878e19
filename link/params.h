// The Send-Init exchange: what each side asks of the other in the data of
// `S` and `I` packets and of their ACK, and the settings both then use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::link {

// What one side asks for. A field the peer leaves out takes its default.
struct Params {
  int maxl = 80;            // the longest packet (LEN) this side takes
  int time = 5;             // seconds the other side should wait for this one
  int npad = 0;             // pad bytes wanted before each packet
  std::uint8_t padc = 0;    // the pad byte
  std::uint8_t eol = '\r';  // the byte that should end packets sent to this side
  char qctl = '#';          // the control prefix
  char qbin = 'N';          // '&' (or another) asks for 8-bit prefixing, 'Y' agrees, 'N' refuses
  int chkt = 1;             // block check type 1, 2 or 3
  char rept = ' ';          // the repeat prefix, ' ' for none
};

// The data field of a Send-Init (never prefixed: every field is printable).
std::string encode_params(const Params& p);

// The fields the peer sent, defaults for those it left out or spoiled.
Params decode_params(std::string_view data);

// What a side asks in its reply to the peer's Send-Init: its own wishes;
// unless it asks for 8-bit prefixing itself, it agrees to it ('Y') when the
// peer asked and refuses it ('N') otherwise.
Params answer_params(const Params& own, const Params& peer);

// The settings in force once both sides have spoken.
struct Agreed {
  int send_maxl = 80;  // the longest packet this side may send
  int peer_time = 5;   // seconds this side waits for the peer
  int npad = 0;
  std::uint8_t padc = 0;
  std::uint8_t eol = '\r';
  char qctl_out = '#';  // the control prefix this side sends with
  char qctl_in = '#';   // and the one the peer sends with
  char qbin = 0;        // the 8-bit prefix in use, 0 for none
  int chkt = 1;
  char rept = 0;  // the repeat prefix in use, 0 for none
};

Agreed agree(const Params& own, const Params& peer);

// Whether `c` may serve as an 8-bit prefix.
constexpr bool is_qbin_char(char c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

}  // namespace kestrel::link
