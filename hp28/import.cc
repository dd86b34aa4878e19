#include "hp28/import.h"

#include <cstdint>
#include <limits>

#include "codec/encoder.h"
#include "codec/utf8.h"
#include "platform/stream.h"

namespace kestrel {

// The HP 28 and the HP 48 share the codes below 128; above, the HP 28 has
// its own order. Characters the HP 48 lacks become 127 or a plain character
// close to them. No entry is 4, LF, ESC or a quote, so a mapped character
// never ends a line, starts a printer sequence or toggles a string.
const unsigned char Hp28CharMap[128] = {
    160, 247, 215, 131, 132, 133, 134, 135,  // 128-135
    136, 137, 138, 139, 140, 141, 142, 181,  // 136-143
    127, 176, 171, 187, 127, 127, 178, 178,  // 144-151
    179, 127, 106, 127, 127, 106, 107, 148,  // 152-159
    128, 192, 194, 200, 202, 203, 206, 207,  // 160-167
    180, 127, 94,  168, 126, 217, 219, 163,  // 168-175
    175, 221, 253, 176, 199, 231, 209, 241,  // 176-183
    161, 191, 164, 163, 165, 167, 102, 162,  // 184-191
    226, 234, 244, 251, 225, 233, 243, 250,  // 192-199
    224, 232, 242, 249, 228, 235, 246, 252,  // 200-207
    197, 238, 216, 198, 229, 237, 248, 230,  // 208-215
    196, 236, 214, 220, 201, 239, 223, 212,  // 216-223
    193, 195, 227, 208, 240, 205, 204, 211,  // 224-231
    210, 213, 245, 127, 127, 218, 255, 255,  // 232-239
    222, 254, 183, 181, 182, 190, 173, 188,  // 240-247
    189, 170, 186, 171, 158, 187, 177, 160,  // 248-255
};

namespace {

constexpr int kLineEnd = 4;  // the HP 28's own end of a printed line
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;
constexpr int kEscape = 27;
constexpr int kQuote = 34;
// ESC sequences with a second byte from here up carry nothing for the text
// and are dropped; any lower second byte makes the capture invalid.
constexpr int kFirstDroppedControl = 167;
// The printer breaks a string line after this many characters.
constexpr std::int32_t kWrapColumn = 24;
constexpr int kNameMax = kNameBufferSize - 1;

}  // namespace

const char* read_name_line(Stream& src, char (&name)[kNameBufferSize]) {
  int stored = 0;
  for (;;) {
    const int c = stream_get(src);
    // A capture that ends inside its first line keeps what was read.
    if (c < 0 || c == kLineEnd || c == kLineFeed) break;
    // An over-long name loses this byte; the rest of the line is text.
    if (stored == kNameMax) break;
    name[stored++] = static_cast<char>(c);
  }
  name[stored] = '\0';
  return name;
}

namespace {

// What a mapped character inside a string gives: itself, or kDropped for a
// line feed of the printer's wrap.
constexpr int kDropped = -3;

int in_string_char(Capture& st, int c) {
  if (c == kLineFeed) {
    // Exactly a full printer line: the break is the printer's, not the text's.
    const bool wrapped = st.column == kWrapColumn;
    st.column = 0;
    return wrapped ? kDropped : c;
  }
  // Saturates, so an endless line never counts round to 24 again.
  if (st.column < std::numeric_limits<std::int32_t>::max()) ++st.column;
  return c;
}

// Outside strings: a line end becomes CR now and LF on the next call, and a
// printer sequence is dropped (kDropped) or invalid (-2).
int outside_string_char(Capture& st, Stream& src, int c) {
  if (c == kLineFeed) {
    st.pending_line_feed = !st.pending_line_feed;
    return st.pending_line_feed ? kCarriageReturn : c;
  }
  if (c == kEscape) return stream_get(src) >= kFirstDroppedControl ? kDropped : -2;
  return c;
}

}  // namespace

int read_capture_char(Capture& st, Stream& src) {
  for (;;) {
    int c = kLineFeed;
    if (!st.pending_line_feed) {
      c = stream_get(src);  // a read error ends the capture like its end
      if (c < 0) return -1;
    }
    if (c == kLineEnd) c = kLineFeed;
    if (c >= 128) c = Hp28CharMap[c - 128];
    if (c == kQuote) {
      st.in_string = !st.in_string;
      st.column = 0;
    }
    c = st.in_string ? in_string_char(st, c) : outside_string_char(st, src, c);
    if (c != kDropped) return c;
  }
}

ImportResult import_capture(Capture& st, Encoder& e, Stream& src, Stream& out, TranslationMode to, CharForm to_form) {
  for (;;) {
    const int c = read_capture_char(st, src);
    if (c == -1) return ImportResult::done;
    if (c == -2) return ImportResult::invalid;
    write_char(e, c, out, to, to_form);
  }
}

}  // namespace kestrel
