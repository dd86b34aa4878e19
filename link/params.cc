#include "link/params.h"

#include "link/packet.h"

namespace kestrel::link {
namespace {

// The field at `i` as a number, or `fallback` when it is missing or out of
// range.
int number_field(std::string_view d, std::size_t i, int low, int high, int fallback) {
  if (i >= d.size()) return fallback;
  const int v = unchar(static_cast<std::uint8_t>(d[i]));
  return v >= low && v <= high ? v : fallback;
}

char char_field(std::string_view d, std::size_t i, char fallback) { return i < d.size() ? d[i] : fallback; }

// A prefix is a printable byte other than a blank.
bool printable(char c) { return c > 32 && c < 127; }

}  // namespace

std::string encode_params(const Params& p) {
  std::string d;
  d += static_cast<char>(tochar(p.maxl));
  d += static_cast<char>(tochar(p.time));
  d += static_cast<char>(tochar(p.npad));
  d += static_cast<char>(ctl(p.padc));
  d += static_cast<char>(tochar(p.eol));
  d += p.qctl;
  d += p.qbin;
  d += static_cast<char>('0' + p.chkt);
  d += p.rept;
  return d;
}

Params decode_params(std::string_view d) {
  Params p;
  p.maxl = number_field(d, 0, 10, kMaxLen, 80);
  p.time = number_field(d, 1, 0, 94, 5);
  p.npad = number_field(d, 2, 0, 94, 0);
  p.padc = d.size() > 3 ? ctl(static_cast<std::uint8_t>(d[3])) : 0;
  p.eol = static_cast<std::uint8_t>(number_field(d, 4, 1, 31, '\r'));
  p.qctl = char_field(d, 5, '#');
  if (!printable(p.qctl)) p.qctl = '#';
  p.qbin = char_field(d, 6, 'N');
  const char chkt = char_field(d, 7, '1');
  p.chkt = chkt >= '1' && chkt <= '3' ? chkt - '0' : 1;
  p.rept = char_field(d, 8, ' ');
  return p;
}

Params answer_params(const Params& own, const Params& peer) {
  Params a = own;
  if (!is_qbin_char(own.qbin)) a.qbin = is_qbin_char(peer.qbin) ? 'Y' : 'N';
  return a;
}

Agreed agree(const Params& own, const Params& peer) {
  Agreed a;
  a.send_maxl = peer.maxl;
  a.peer_time = peer.time;
  a.npad = peer.npad;
  a.padc = peer.padc;
  a.eol = peer.eol;
  a.qctl_out = own.qctl;
  a.qctl_in = peer.qctl;
  if (is_qbin_char(own.qbin) && (peer.qbin == 'Y' || peer.qbin == own.qbin)) a.qbin = own.qbin;
  if (is_qbin_char(peer.qbin) && own.qbin == 'Y') a.qbin = peer.qbin;
  a.chkt = own.chkt == peer.chkt ? own.chkt : 1;
  if (own.rept == peer.rept && printable(own.rept)) a.rept = own.rept;
  // A prefix may not be another prefix or a blank; where they clash, the
  // later one is not used.
  if (a.qbin == a.qctl_out || a.qbin == a.qctl_in) a.qbin = 0;
  if (a.rept == a.qctl_out || a.rept == a.qctl_in || a.rept == a.qbin) a.rept = 0;
  return a;
}

}  // namespace kestrel::link
