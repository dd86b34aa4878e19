/*
 * Reads and writes calculator characters as UTF-8 and drives re-translation where that form is
 * involved. Bytes from a stream pass through utf8_take until a character is whole, and its code
 * point is then mapped to a calculator code; writing looks the sequence up in kUtf8Text. Negative
 * results carry end of file and errors, so callers test them before using a code.
 */
#include "codec/utf8.h"

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/transcode.h"
#include "codec/utf8_text.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// An "x" that a combining macron follows is x-bar.
int after_x(Stream& src) {
  // The source must be seekable: for 78 CC 81 both bytes behind the "x" are read, then given back.
  const std::int64_t at = stream_tell(src);
  const int b1 = stream_get(src);
  if (b1 == 0xCC && stream_get(src) == 0x84) return kXBar;
  stream_seek(src, at);
  return 'x';
}

int code_of(char32_t u) {
  // A negative result becomes -3, since -1 would read as end of file.
  const int code = calculator_code(u);
  return code >= 0 ? code : kNoCalculatorChar;
}

}  // namespace

// The two bytes after_x looks for.
static_assert(((0xCC & 0x1F) << 6 | (0x84 & 0x3F)) == kCombiningMacron);

int utf8_char_after(Stream& src, int first) {
  if (first < 0x80) return first == 'x' ? after_x(src) : first;
  Utf8Reader r;
  Utf8Step step = utf8_take(r, static_cast<unsigned char>(first));
  while (step == Utf8Step::more) {
    const int b = stream_get(src);
    // The end of the stream inside a sequence is an error, not a normal end of file.
    if (b < 0) return kInvalidSequence;
    step = utf8_take(r, static_cast<unsigned char>(b));
  }
  // A character beyond the Basic Multilingual Plane has no calculator code.
  return step == Utf8Step::done ? code_of(r.code) : kInvalidSequence;
}

bool utf8_valid(std::string_view bytes) {
  Utf8Reader r;
  for (const char c : bytes)
    if (utf8_take(r, static_cast<unsigned char>(c)) == Utf8Step::invalid) return false;
  // A sequence still open at the end fails; empty input passes.
  return r.need == 0;
}

int read_utf8_char(Stream& src) {
  const int first = stream_get(src);
  return first < 0 ? -1 : utf8_char_after(src, first);
}

void put_utf8_char(Stream& out, int code) {
  const EscapeText& t = kUtf8Text[static_cast<unsigned char>(code)];
  for (unsigned i = 0; i < t.len; ++i) stream_put(out, static_cast<unsigned char>(t.text[i]));
}

void write_char(Encoder& e, int ch, Stream& out, TranslationMode to, CharForm form) {
  if (form == CharForm::utf8) {
    put_utf8_char(out, ch);
  } else {
    encode_char(e, ch, out, to);
  }
}

std::int64_t skip_byte_order_mark(Stream& src) {
  if (stream_get(src) == 0xEF && stream_get(src) == 0xBB && stream_get(src) == 0xBF) return 3;
  // Rewinds to the absolute start, so call this before anything is read.
  stream_seek(src, 0);
  return 0;
}

int transcode_forms(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, CharForm from_form,
                    TranslationMode to, CharForm to_form) {
  if (from_form == CharForm::calculator && to_form == CharForm::utf8) {
    transcode_to_utf8(d, src, out, from);
    return 0;
  }
  if (from_form == CharForm::utf8 && to_form == CharForm::calculator)
    return transcode_from_utf8(d, e, src, out, from, to);
  for (;;) {
    int state = 0;
    const int c = decode_char(d, src, from, state, from_form);
    // Tested before the general negative case, which would report success.
    if (c == kInvalidSequence) return kInvalidSequence;
    if (c < 0) return 0;
    write_char(e, c, out, to, to_form);
  }
}

}  // namespace kestrel
