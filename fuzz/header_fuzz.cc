// The transfer header: parse_header on arbitrary bytes, and rewrite_header
// of every accepted header into each target mode, read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "codec/header.h"
#include "platform/stream.h"

namespace {

kestrel::Stream g_in;
kestrel::Stream g_out;
kestrel::MemoryFile g_source;
kestrel::MemoryFile g_written;

bool valid_fields(const kestrel::HeaderFields& h) {
  return h.mode_digit >= '0' && h.mode_digit <= '3' &&
         (h.angle_letter == 'R' || h.angle_letter == 'D' || h.angle_letter == 'G') &&
         (h.fraction_mark == '.' || h.fraction_mark == ',');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  g_source.bytes.assign(reinterpret_cast<const char*>(data), size);
  stream_open_memory(g_in, g_source, true, false);
  HeaderFields h;
  const int r = parse_header(g_in, h);
  FUZZ_CHECK(r == 0 || r == -1);
  // Back at the start, whatever was found, and able to read from there.
  FUZZ_CHECK(stream_tell(g_in) == 0);
  FUZZ_CHECK(!g_in.at_eof && !g_in.failed);
  FUZZ_CHECK(stream_get(g_in) == (size > 0 ? data[0] : -1));
  if (r == 0) FUZZ_CHECK(valid_fields(h));
  const TranslationMode from = r == 0 ? static_cast<TranslationMode>(h.mode_digit - '0') : 1;

  for (TranslationMode to = 0; to < kModeCount; ++to) {
    // Never called on a refused header by the program, but it must not
    // crash on one either.
    FUZZ_CHECK(stream_seek(g_in, 0) == 0);
    g_written.bytes.clear();
    stream_open_memory(g_out, g_written, false, true);
    const int w = rewrite_header(g_in, g_out, from, to, h.mode_given);
    const std::int64_t after = stream_tell(g_in);
    FUZZ_CHECK(stream_close(g_out) == 0);
    FUZZ_CHECK(w == 10 || w == -1);
    if (r != 0) continue;

    const std::string& out = g_written.bytes;
    // One line: its only line feed is the last byte, and only with result 10.
    const std::size_t lf = out.find('\n');
    if (w == 10) {
      FUZZ_CHECK(lf == out.size() - 1);
      FUZZ_CHECK(after >= 1 && after <= static_cast<std::int64_t>(size) && data[after - 1] == '\n');
    } else {
      FUZZ_CHECK(lf == std::string::npos);
      FUZZ_CHECK(after == static_cast<std::int64_t>(size));
    }

    // The rewritten header reads back with the target mode and the same angle
    // and fraction mark. Without a T field it says the mode only where it
    // matters (2 and 3); modes 0 and 1 read alike.
    Stream& back = g_out;
    stream_open_memory(back, g_written, true, false);
    HeaderFields h2;
    FUZZ_CHECK(parse_header(back, h2) == 0);
    stream_close(back);
    FUZZ_CHECK(valid_fields(h2));
    const char want = (h.mode_given || to >= 2) ? static_cast<char>('0' + to) : '1';
    FUZZ_CHECK(h2.mode_digit == want);
    FUZZ_CHECK(h2.angle_letter == h.angle_letter);
    FUZZ_CHECK(h2.fraction_mark == h.fraction_mark);
  }
  stream_close(g_in);
  return 0;
}
