// The Kermit engine on bytes from anywhere. The data field: whatever bytes
// are encoded under the coding of the flag byte, into packets of any room,
// decode to themselves, and no packet's field passes its room. The
// sessions: a server, a client asking for a file and a client sending one
// are fed the input as the bytes arriving on their line, with time passing
// at every zero byte; whatever they write is a packet no longer than a
// short packet may be, and no input makes them fail.
//
// Input: one flag byte (bit 0: 8-bit prefixing, bit 1: repeats, bits 2-7:
// the room less 5), then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "link/encoding.h"
#include "link/packet.h"
#include "link/session.h"

namespace {

using namespace kestrel::link;

void round_trip(std::uint8_t flags, std::string_view bytes) {
  const Coding c{'#', (flags & 1) != 0 ? '&' : '\0', (flags & 2) != 0 ? '~' : '\0'};
  const std::size_t room = 5 + (flags >> 2);
  const std::span<const std::uint8_t> src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string back;
  for (std::size_t pos = 0; pos < src.size();) {
    std::string field;
    const std::size_t next = encode_data(c, src, pos, room, field);
    FUZZ_CHECK(next > pos);
    FUZZ_CHECK(field.size() <= room);
    FUZZ_CHECK(decode_data(c, field, back));
    pos = next;
  }
  FUZZ_CHECK(back == bytes);
}

struct Fake {
  std::uint64_t now = 0;
};

void write_line(void*, std::string_view bytes) {
  // Every packet written starts with MARK and a LEN of a short packet,
  // after the pad bytes the peer asked for (which may be MARKs too).
  std::size_t mark = bytes.find('\x01');
  FUZZ_CHECK(mark != std::string_view::npos);
  while (mark + 1 < bytes.size() && bytes[mark + 1] == '\x01') ++mark;
  FUZZ_CHECK(mark + 1 < bytes.size());
  const int len = unchar(static_cast<std::uint8_t>(bytes[mark + 1]));
  FUZZ_CHECK(len >= kMinLen && len <= kMaxLen);
}
std::uint64_t clock_of(void* c) { return static_cast<Fake*>(c)->now; }

bool refuse(void*, std::string_view, Outgoing&, std::string& reason) {
  reason = "no";
  return false;
}
bool accept_open(void*, std::string_view, bool, std::string&) { return true; }
bool accept_write(void*, std::string_view, std::string&) { return true; }
bool accept_close(void*, bool, std::string&) { return true; }
bool one_file(void* c, Outgoing& out) {
  bool& given = *static_cast<bool*>(c);
  if (given) return false;
  given = true;
  // One character put, not a literal assigned: g++ 12 at -O3 warns falsely
  // (-Wrestrict) on the assignment.
  out.name.assign(1, 'F');
  out.bytes = "\x01\x80\xff~#&abc";
  return true;
}

void feed(Role role, std::string_view bytes) {
  Fake fake;
  bool given = false;
  Session s;
  s.role = role;
  s.request = "PRG";
  s.line = Line{&fake, write_line, clock_of};
  s.files.context = &given;
  s.files.next = one_file;
  s.files.find = refuse;
  s.files.listing = refuse;
  s.files.open = accept_open;
  s.files.write = accept_write;
  s.files.close = accept_close;
  session_start(s);
  std::size_t from = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\0') continue;
    session_input(s, bytes.substr(from, i - from));
    from = i + 1;
    fake.now += 6000;
    session_poll(s);
  }
  FUZZ_CHECK(session_wait_ms(s) >= -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  round_trip(data[0], bytes);
  for (Role role : {Role::serve, Role::get, Role::send, Role::list}) feed(role, bytes);
  return 0;
}
