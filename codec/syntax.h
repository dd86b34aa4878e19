// The source syntax both sides of the codec follow: quoted strings, "@"
// comments and counted strings C$ n. Its rules are written four times, each
// for its own speed, and must change together:
//   - decode_syntax and decode_count in codec/decoder.cc, the reading side;
//   - encode_syntax in codec/encoder.cc, the writing side;
//   - the re-translation loop's tables and block layout (make_plan, lay_out,
//     run_block in codec/transcode.cc);
//   - the loop's general step (run_fast in codec/transcode.cc).
// The equivalence tests (tests/codec/transcode_test.cc) and the codec fuzz
// target compare the loop with the plain pipe on texts dense in all of it.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrel {

// The characters the syntax reacts to outside a count: quote, "@", CR, LF
// and "$". Every place above switches on exactly these.
constexpr bool is_syntax_char(int ch) { return ch == '"' || ch == '@' || ch == '\r' || ch == '\n' || ch == '$'; }

// A count far beyond any file still has to stay the number it is.
constexpr std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// The count of a counted string with one more character of it: -2 (C$ and
// blanks so far) counts as 0, and any character counts as its distance from
// "0", digit or not.
constexpr std::int32_t count_with(std::int32_t count, int ch) {
  return saturate(static_cast<std::int64_t>(count == -2 ? 0 : count) * 10 + (ch - '0'));
}

}  // namespace kestrel
