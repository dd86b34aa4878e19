#include "link/encoding.h"

#include "link/packet.h"

namespace kestrel::link {
namespace {

constexpr int kMaxRepeat = 94;

// One byte's encoding without a repeat.
void encode_byte(const Coding& c, std::uint8_t b, std::string& out) {
  if (c.qbin != 0 && b >= 128) {
    out += c.qbin;
    b = static_cast<std::uint8_t>(b & 127);
  }
  const std::uint8_t low = b & 127;
  if (low < 32 || low == 127) {
    out += c.qctl;
    out += static_cast<char>(ctl(b));
  } else if (low == static_cast<std::uint8_t>(c.qctl) || (c.qbin != 0 && low == static_cast<std::uint8_t>(c.qbin)) ||
             (c.rept != 0 && low == static_cast<std::uint8_t>(c.rept))) {
    out += c.qctl;
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(b);
  }
}

// How many bytes from `pos` on equal the one at `pos`, up to a repeat's most.
std::size_t run_length(std::span<const std::uint8_t> src, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < src.size() && n < kMaxRepeat && src[pos + n] == src[pos]) ++n;
  return n;
}

}  // namespace

std::size_t encode_data(const Coding& c, std::span<const std::uint8_t> src, std::size_t pos, std::size_t room,
                        std::string& out) {
  std::string unit;
  std::size_t used = 0;
  while (pos < src.size()) {
    unit.clear();
    encode_byte(c, src[pos], unit);
    std::size_t take = 1;
    if (c.rept != 0) {
      const std::size_t n = run_length(src, pos);
      // A repeat costs two bytes more than the byte it repeats.
      if (n * unit.size() > unit.size() + 2) {
        unit.insert(0, 1, static_cast<char>(tochar(static_cast<int>(n))));
        unit.insert(0, 1, c.rept);
        take = n;
      }
    }
    if (used + unit.size() > room) break;
    out += unit;
    used += unit.size();
    pos += take;
  }
  return pos;
}

namespace {

// One unit of a data field from `i` on: a byte, with its repeat count and
// prefixes. False when the field ends inside it.
bool decode_unit(const Coding& c, std::string_view f, std::size_t& i, std::string& out) {
  const auto next = [&](char& a) {
    if (i >= f.size()) return false;
    a = f[i++];
    return true;
  };
  char a = 0;
  if (!next(a)) return false;
  int count = 1;
  if (c.rept != 0 && a == c.rept) {
    if (!next(a)) return false;
    count = unchar(static_cast<std::uint8_t>(a));
    if (!next(a)) return false;
  }
  std::uint8_t high = 0;
  if (c.qbin != 0 && a == c.qbin) {
    high = 128;
    if (!next(a)) return false;
  }
  std::uint8_t b = static_cast<std::uint8_t>(a);
  if (a == c.qctl) {
    if (!next(a)) return false;
    b = static_cast<std::uint8_t>(a);
    // Only the prefixed forms of control bytes are flipped back; a prefix
    // after the prefix stands for itself.
    const std::uint8_t low = b & 127;
    if (low >= 63 && low <= 95) b = ctl(b);
  }
  b = static_cast<std::uint8_t>(b | high);
  if (count > 0) out.append(static_cast<std::size_t>(count), static_cast<char>(b));
  return true;
}

}  // namespace

bool decode_data(const Coding& c, std::string_view f, std::string& out) {
  std::size_t i = 0;
  while (i < f.size())
    if (!decode_unit(c, f, i, out)) return false;
  return true;
}

std::string encode_text(const Coding& c, std::string_view text) {
  std::string out;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  (void)encode_data(c, bytes, 0, text.size() * 4 + 4, out);
  return out;
}

}  // namespace kestrel::link
