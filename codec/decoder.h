// The character decoder: reads the body of a transfer text one calculator
// character at a time, resolving the escapes of the source's mode, joining
// CR LF inside strings into one line feed, and following the source syntax
// (quoted strings, "@" comments, counted strings C$ n ...) so that every
// character can be placed in code, string or comment.
#pragma once

#include <cstdint>

#include "codec/charset.h"
#include "codec/mnemonics.h"
#include "codec/syntax.h"

namespace kestrel {

struct Stream;

// Where a decoded character stands.
enum SyntaxState : int {
  kSyntaxCode = 0,
  kSyntaxString = 1,   // a quoted or counted string, its opening quote and count included
  kSyntaxComment = 2,  // an "@" comment, its opening "@" included
};

// One per source read, owned by the job that reads it. The state is tied
// to the source by position: a call that finds the stream elsewhere than
// where the previous call left it starts afresh.
struct Decoder : SyntaxTracker {
  std::int64_t resume_position = 0;
  bool escaped = false;  // the latest character came from an escape sequence

  bool operator==(const Decoder&) const = default;
};

// Next character 0..255, or -1 at end of file; `state` receives its SyntaxState.
// A source in UTF-8 form gives one character for each UTF-8 sequence, and
// -2 (kInvalidSequence) for what is no UTF-8 or has no calculator character;
// inside a comment such a character reads as "?" instead, since comments
// never reach the calculator's objects.
int decode_char(Decoder& d, Stream& src, TranslationMode mode, int& state, CharForm form = CharForm::calculator);

}  // namespace kestrel
