// The UTF-8 reader: a transfer body in UTF-8 form read in the mode of the
// flag byte. Whatever it accepts, written back in UTF-8 form (mode 0
// layout), reads back as the same characters. One thing mode 0 cannot
// hold: a CR right before a LF inside a string (from an escape, or a CR
// before CR LF) is read back as one LF, so the check stops at such a CR.
//
// The re-translation of such a body into every mode makes exactly the
// bytes, result and states of decode_char piped into encode_char.
//
// Input: one flag byte (bits 0-1: the source mode), then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/transcode.h"
#include "codec/utf8.h"
#include "platform/stream.h"
#include "scratch.h"

namespace {

using namespace kestrel;
using namespace kestrel::fuzz;

Stream g_in;
Stream g_out;
MemoryFile g_source;
MemoryFile g_written;

struct Read {
  std::string chars;
  std::size_t stable = 0;  // how many of them mode 0 holds as they are
  bool accepted = false;
};

// Every character of the file in UTF-8 form, until its end or the first
// thing that cannot be read.
Read read_utf8_text(MemoryFile& file, TranslationMode mode) {
  reset_codec();
  stream_open_memory(g_in, file, true, false);
  Read r;
  bool cut = false;
  int previous_state = 0;
  for (;;) {
    int state = -1;
    const int c = decode_char(g_decoder, g_in, mode, state, CharForm::utf8);
    if (c == -1 || c == kInvalidSequence) {
      r.accepted = c == -1;
      break;
    }
    FUZZ_CHECK(c >= 0 && c <= 255);
    FUZZ_CHECK(state == 0 || state == 1 || state == 2);
    if (!cut && c == '\n' && !r.chars.empty() && r.chars.back() == '\r' && previous_state == 1) {
      cut = true;
      r.stable = r.chars.size() - 1;
    }
    r.chars.push_back(static_cast<char>(c));
    previous_state = state;
  }
  if (!cut) r.stable = r.chars.size();
  FUZZ_CHECK(!g_in.failed);
  stream_close(g_in);
  return r;
}

std::string written_in_utf8(const std::string& chars) {
  g_written.bytes.clear();
  stream_open_memory(g_out, g_written, false, true);
  for (const char c : chars) put_utf8_char(g_out, static_cast<unsigned char>(c));
  FUZZ_CHECK(stream_close(g_out) == 0);
  return g_written.bytes;
}

struct Piped {
  int result;
  std::string out;
  Decoder d;
  Encoder e;
};

Piped pipe_from_utf8(MemoryFile& source, TranslationMode from, TranslationMode to, bool by_transcode) {
  reset_codec();
  stream_open_memory(g_in, source, true, false);
  g_written.bytes.clear();
  stream_open_memory(g_out, g_written, false, true);
  Piped r{};
  if (by_transcode) {
    r.result = transcode_from_utf8(g_decoder, g_encoder, g_in, g_out, from, to);
  } else {
    int state = 0;
    int c;
    while ((c = decode_char(g_decoder, g_in, from, state, CharForm::utf8)) >= 0) encode_char(g_encoder, c, g_out, to);
    r.result = c == -1 ? 0 : c;
  }
  FUZZ_CHECK(!g_in.failed);
  stream_close(g_in);
  FUZZ_CHECK(stream_close(g_out) == 0);
  r.out = g_written.bytes;
  r.d = g_decoder;
  r.e = g_encoder;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TranslationMode mode = data[0] & 3;
  g_source.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  // The reader alone gives codes or its two faults, and moves on every call.
  stream_open_memory(g_in, g_source, true, false);
  for (;;) {
    const std::int64_t at = stream_tell(g_in);
    const int c = read_utf8_char(g_in);
    if (c == -1) break;
    FUZZ_CHECK((c >= 0 && c <= 255) || c == kInvalidSequence || c == kNoCalculatorChar);
    FUZZ_CHECK(stream_tell(g_in) > at);
  }
  stream_close(g_in);

  for (TranslationMode to = 0; to < kModeCount; ++to) {
    const Piped fast = pipe_from_utf8(g_source, mode, to, true);
    const Piped slow = pipe_from_utf8(g_source, mode, to, false);
    FUZZ_CHECK(fast.result == slow.result);
    FUZZ_CHECK(fast.out == slow.out);
    FUZZ_CHECK(fast.d == slow.d);
    FUZZ_CHECK(fast.e == slow.e);
  }

  const Read first = read_utf8_text(g_source, mode);
  if (!first.accepted) return 0;
  const std::string chars = first.chars.substr(0, first.stable);
  written_in_utf8(chars);
  const Read again = read_utf8_text(g_written, 0);
  FUZZ_CHECK(again.accepted);
  FUZZ_CHECK(again.chars == chars);
  return 0;
}
