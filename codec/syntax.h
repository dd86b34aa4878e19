// The source syntax both sides of the codec follow: quoted strings, "@"
// comments and counted strings C$ n. The decoder and the encoder follow it
// through one SyntaxTracker (below); its rules are written again, each for
// its own speed or purpose, in places that must change with it:
//   - classify_with in codec/block_classify.cc: the bytes a block is
//     classed by (quote, "@", CR, LF, "$", backslash, high codes);
//   - the re-translation loop's tables (make_plan in
//     codec/transcode_plan.cc), its block layout (lay_out in
//     codec/block_bits.h) and block steps (quick_block, run_counted,
//     run_stretch, count_at in codec/transcode.cc);
//   - the loop's general step (general_byte, count_step in
//     codec/transcode.cc);
//   - the comment removal of an APP extraction (drop_comments in
//     app/extract.cc): a comment opens at "@" outside a string and ends at
//     the next "@" or line end.
// The equivalence tests (tests/codec/transcode_test.cc) and the codec fuzz
// target compare the loop with the plain pipe on texts dense in all of it.
//
// Where the two sides part on purpose: while a count is read (C$, blanks,
// digits), the encoder lets a quote, an "@" or a "$" act as syntax and the
// decoder does not, so a text that holds one there is read back otherwise
// than it was written. The re-translation loop never meets this: it reads
// counts only as far as blanks and digits go and leaves every other byte
// there to the single calls (count_step, count_at).
#pragma once

#include <cstdint>
#include <limits>

namespace kestrel {

// The characters the syntax reacts to outside a count: quote, "@", CR, LF
// and "$". Every place above switches on exactly these.
constexpr bool is_syntax_char(int ch) { return ch == '"' || ch == '@' || ch == '\r' || ch == '\n' || ch == '$'; }

// The count_state of both sides when it is no count: no counted string is
// being read, or "C$" and blanks are, with no digit yet. Any other value
// is the count so far.
inline constexpr std::int32_t kNoCount = -1;
inline constexpr std::int32_t kCountBlanks = -2;

// Where a text stands in its syntax, as one side of the codec has followed
// it: the start of the decoder's and the encoder's records.
struct SyntaxTracker {
  std::int32_t count_state = kNoCount;  // kCountBlanks, else the count so far
  std::int32_t run_left = 0;            // characters of the counted string still to come
  bool in_string = false;
  bool in_comment = false;
  int previous_char = -1;

  bool operator==(const SyntaxTracker&) const = default;
};

// A count far beyond any file still has to stay the number it is.
constexpr std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// The count of a counted string with one more character of it:
// kCountBlanks counts as 0, and any character counts as its distance from
// "0", digit or not.
constexpr std::int32_t count_with(std::int32_t count, int ch) {
  return saturate(static_cast<std::int64_t>(count == kCountBlanks ? 0 : count) * 10 + (ch - '0'));
}

// One character of a count (count_state other than kNoCount): blanks
// before the digits change nothing, a digit adds to the count, and the
// blank behind them starts the counted string's run of that many
// characters.
constexpr void track_count(SyntaxTracker& t, int ch) {
  if (ch != ' ') {
    t.count_state = count_with(t.count_state, ch);
  } else if (t.count_state != kCountBlanks) {
    t.run_left = t.count_state;
    t.count_state = kNoCount;
  }
}

// Strings, comments and C$ at one character; `in_run` tells whether it
// stands in a counted string's run. A comment opens at "@" and ends at the
// next "@" or line end outside a string; a string opens and closes at a
// quote outside a comment; "C$" outside both starts a count. Inside a run
// nothing opens. (The decoder joins a CR LF inside a string or run into one
// line feed before it comes here, and has no comment open in a run.)
constexpr void track_syntax(SyntaxTracker& t, int ch, bool in_run) {
  switch (ch) {
    case '@':
      t.in_comment = !t.in_comment && !t.in_string && !in_run;
      break;
    case '\r':
    case '\n':
      if (!t.in_string) t.in_comment = false;
      break;
    case '"':
      t.in_string = !t.in_string && !in_run && !t.in_comment;
      break;
    case '$':
      if (t.previous_char == 'C' && !t.in_string && !in_run && !t.in_comment) t.count_state = kCountBlanks;
      break;
    default:
      break;
  }
}

}  // namespace kestrel
