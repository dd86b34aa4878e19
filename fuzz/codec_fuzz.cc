// The character codec: decoder into encoder, from the input's source mode
// into every target mode, and characters written by the encoder read back
// by the decoder.
//
// Input: one flag byte, then the text.
//   bits 0-4: where the source's 64 KiB buffer boundary falls in the text
//             (0: no boundary; n: the text starts n bytes before it)
//   bits 5-6: the source mode, piped into each of the target modes and
//             into the UTF-8 form
//   bit 7:    the boundary is the second one, where a refill has kept bytes
//             behind, instead of the first
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// An empty output.
void open_output() {
  g_written.bytes.clear();
  stream_open_memory(g_out, g_written, false, true);
}

// Opens the source on `path` so that decoding starts at `start`; with a
// start short of the buffer size the first refill has filled the buffer
// from 0, so the text runs over a buffer boundary.
void open_source(std::int64_t start) {
  stream_open_memory(g_in, g_source, true, false);
  if (start > 0) {
    stream_get(g_in);
    FUZZ_CHECK(stream_seek(g_in, start) == 0);
    g_decoder.resume_position = start;
  }
}

// Into mode `to`, or with `utf8` into the UTF-8 form.
std::string pipe_text(std::int64_t start, TranslationMode from, TranslationMode to, bool by_transcode,
                      bool utf8 = false) {
  reset_codec();
  open_source(start);
  open_output();
  if (by_transcode) {
    if (utf8) {
      transcode_to_utf8(g_decoder, g_in, g_out, from);
    } else {
      transcode(g_decoder, g_encoder, g_in, g_out, from, to);
    }
  } else {
    int state = 0;
    for (int c; (c = decode_char(g_decoder, g_in, from, state)) >= 0;) {
      FUZZ_CHECK(state == 0 || state == 1 || state == 2);
      if (utf8) {
        put_utf8_char(g_out, c);
      } else {
        encode_char(g_encoder, c, g_out, to);
      }
    }
  }
  FUZZ_CHECK(!g_in.failed);
  stream_close(g_in);
  FUZZ_CHECK(stream_close(g_out) == 0);
  return g_written.bytes;
}

// Characters written one by one in `mode` and read back in the same mode
// are the characters that went in. Two things differ by design:
// - a CR that ends a counted string, followed by LF, is read back as one LF
//   (the decoder joins CR LF inside strings, the encoder wrote the LF plain
//   since it stood outside);
// - while a counted string's count is written, the encoder also lets a quote,
//   an "@" or a "$" act as syntax and the decoder does not, so from such a
//   character on the two disagree about strings; the check stops there.
void check_round_trip(const std::string& text, TranslationMode mode) {
  reset_codec();
  open_output();
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (g_encoder.count_state != -1 && (c == '"' || c == '@' || c == '$')) {
      cut = i;
      break;
    }
    encode_char(g_encoder, c, g_out, mode);
  }
  FUZZ_CHECK(stream_close(g_out) == 0);

  stream_open_memory(g_in, g_written, true, false);
  std::vector<int> back;
  int state = 0;
  for (int c; (c = decode_char(g_decoder, g_in, mode, state)) >= 0;) back.push_back(c);
  stream_close(g_in);

  std::size_t i = 0, j = 0;
  while (i < cut && j < back.size()) {
    const int want = static_cast<unsigned char>(text[i]);
    if (back[j] == want) {
      ++i;
      ++j;
    } else if (want == '\r' && i + 1 < cut && text[i + 1] == '\n' && back[j] == '\n') {
      i += 2;
      ++j;
    } else {
      break;
    }
  }
  if (i != cut || j != back.size()) {
    std::fprintf(stderr, "mode %d: read back differs at character %zu of %zu (read %zu of %zu)\n", mode, i, cut, j,
                 back.size());
  }
  FUZZ_CHECK(i == cut && j == back.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const unsigned flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The text behind a padding, so that decoding starts at `start`.
  // Bit 7 picks the second buffer edge, where a refill has kept bytes behind.
  const unsigned before_boundary = flags & 0x1F;
  const std::int64_t edge = (flags & 0x80) != 0 ? 2 * static_cast<std::int64_t>(kStreamBufferSize) -
                                                      static_cast<std::int64_t>(kStreamKeepBehind)
                                                : static_cast<std::int64_t>(kStreamBufferSize);
  const std::int64_t start = before_boundary == 0 ? 0 : edge - before_boundary;
  g_source.bytes = std::string(static_cast<std::size_t>(start), 'x') + text;

  const TranslationMode from = static_cast<TranslationMode>((flags >> 5) & 3);
  for (TranslationMode to = 0; to < kModeCount; ++to) {
    const std::string fast = pipe_text(start, from, to, true);
    const Decoder fast_decoder = g_decoder;
    const Encoder fast_encoder = g_encoder;
    const std::string slow = pipe_text(start, from, to, false);
    // The fast loop makes exactly the single calls' output and leaves their states.
    FUZZ_CHECK(fast == slow);
    FUZZ_CHECK(fast_decoder == g_decoder);
    FUZZ_CHECK(fast_encoder == g_encoder);
    // Mode 3 escapes every code from 128 up, mode 2 those from 128 to 159.
    for (const char byte : fast) {
      const auto c = static_cast<unsigned char>(byte);
      if (to == 3) FUZZ_CHECK(c < 128);
      if (to == 2) FUZZ_CHECK(c < 128 || c > 159);
    }
    // The same input twice gives the same bytes.
    if (to == 3 - from) FUZZ_CHECK(pipe_text(start, from, to, true) == fast);
  }

  {
    // Into the UTF-8 form: the same bytes and decoder state, the encoder untouched.
    const std::string fast = pipe_text(start, from, 0, true, true);
    const Decoder fast_decoder = g_decoder;
    FUZZ_CHECK(g_encoder == Encoder{});
    const std::string slow = pipe_text(start, from, 0, false, true);
    FUZZ_CHECK(fast == slow);
    FUZZ_CHECK(fast_decoder == g_decoder);
  }

  check_round_trip(text, 3);
  check_round_trip(text, 2);
  return 0;
}
