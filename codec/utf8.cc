#include "codec/utf8.h"

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/transcode.h"
#include "codec/utf8_text.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// The next byte if it continues a sequence and lies in [lo, hi] (the range
// narrower than 80..BF after some first bytes excludes overlong forms,
// surrogates and code points beyond U+10FFFF); else -1.
int continuation(Stream& src, int lo = 0x80, int hi = 0xBF) {
  const int b = stream_get(src);
  return b >= lo && b <= hi ? (b & 0x3F) : -1;
}

// An "x" that a combining macron follows is x-bar.
int after_x(Stream& src) {
  const std::int64_t at = stream_tell(src);
  const int b1 = stream_get(src);
  if (b1 == 0xCC && stream_get(src) == 0x84) return kXBar;
  stream_seek(src, at);
  return 'x';
}

int code_of(char32_t u) {
  const int code = calculator_code(u);
  return code >= 0 ? code : kNoCalculatorChar;
}

// A sequence of three bytes after its first, E0..EF.
int three_byte_char(Stream& src, int first) {
  const int c1 = first == 0xE0   ? continuation(src, 0xA0)
                 : first == 0xED ? continuation(src, 0x80, 0x9F)
                                 : continuation(src);
  if (c1 < 0) return kInvalidSequence;
  const int c2 = continuation(src);
  if (c2 < 0) return kInvalidSequence;
  return code_of(static_cast<char32_t>((first & 0x0F) << 12 | c1 << 6 | c2));
}

// A sequence of four bytes after its first, F0..F4.
int four_byte_char(Stream& src, int first) {
  const int c1 = first == 0xF0   ? continuation(src, 0x90)
                 : first == 0xF4 ? continuation(src, 0x80, 0x8F)
                                 : continuation(src);
  if (c1 < 0 || continuation(src) < 0 || continuation(src) < 0) return kInvalidSequence;
  // Nothing beyond the Basic Multilingual Plane has a calculator character.
  return kNoCalculatorChar;
}

}  // namespace

// The two bytes after_x looks for.
static_assert(((0xCC & 0x1F) << 6 | (0x84 & 0x3F)) == kCombiningMacron);

int utf8_char_after(Stream& src, int first) {
  if (first < 0x80) return first == 'x' ? after_x(src) : first;
  if (first >= 0xC2 && first <= 0xDF) {
    const int c1 = continuation(src);
    if (c1 < 0) return kInvalidSequence;
    return code_of(static_cast<char32_t>((first & 0x1F) << 6 | c1));
  }
  if (first >= 0xE0 && first <= 0xEF) return three_byte_char(src, first);
  if (first >= 0xF0 && first <= 0xF4) return four_byte_char(src, first);
  // 80..BF continue a sequence and start none; C0 and C1 could only start
  // overlong forms; F5..FF start nothing at all.
  return kInvalidSequence;
}

int read_utf8_char(Stream& src) {
  const int first = stream_get(src);
  return first < 0 ? -1 : utf8_char_after(src, first);
}

void put_utf8_char(Stream& out, int code) {
  const EscapeText& t = kUtf8Text[static_cast<unsigned char>(code)];
  for (unsigned i = 0; i < t.len; ++i) stream_put(out, static_cast<unsigned char>(t.text[i]));
}

void write_char(int ch, Stream& out, TranslationMode to, CharForm form) {
  if (form == CharForm::utf8) {
    put_utf8_char(out, ch);
  } else {
    encode_char(ch, out, to);
  }
}

std::int64_t skip_byte_order_mark(Stream& src) {
  if (stream_get(src) == 0xEF && stream_get(src) == 0xBB && stream_get(src) == 0xBF) return 3;
  stream_seek(src, 0);
  return 0;
}

int transcode_forms(Stream& src, Stream& out, TranslationMode from, CharForm from_form, TranslationMode to,
                    CharForm to_form) {
  if (from_form == CharForm::calculator && to_form == CharForm::utf8) {
    transcode_to_utf8(src, out, from);
    return 0;
  }
  if (from_form == CharForm::utf8 && to_form == CharForm::calculator) return transcode_from_utf8(src, out, from, to);
  for (;;) {
    int state = 0;
    const int c = decode_char(src, from, state, from_form);
    if (c == kInvalidSequence) return kInvalidSequence;
    if (c < 0) return 0;
    write_char(c, out, to, to_form);
  }
}

}  // namespace kestrel
