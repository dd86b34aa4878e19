// The data field's encoding: control bytes (0-31, 127, and with the high bit
// 128-159, 255) as the control prefix and the byte with bit 6 flipped; the
// prefixes themselves behind the control prefix; with 8-bit prefixing, a
// byte with the high bit as the 8-bit prefix and the encoding of its low
// seven bits; with repeat counts, a run as the repeat prefix, its count and
// the encoded byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::link {

struct Coding {
  char qctl = '#';
  char qbin = 0;  // 0: bytes with the high bit go as they are
  char rept = 0;  // 0: no repeat counts
};

// Encodes `src` from `pos` on, appending to `out` whole units only (a
// prefixed pair or a repeat is never split) while they fit in `room`
// bytes. Returns the position of the first byte not encoded.
std::size_t encode_data(const Coding& c, std::span<const std::uint8_t> src, std::size_t pos, std::size_t room,
                        std::string& out);

// Appends the decoded bytes of `field` to `out`; false when the field is
// cut off inside a unit.
[[nodiscard]] bool decode_data(const Coding& c, std::string_view field, std::string& out);

// A text's encoding in one go, for names and commands that fit in a packet.
std::string encode_text(const Coding& c, std::string_view text);

}  // namespace kestrel::link
