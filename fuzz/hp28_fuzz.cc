// HP 28 captures: the name line and the import, in every target mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "codec/encoder.h"
#include "hp28/import.h"
#include "platform/stream.h"

namespace {

kestrel::Stream g_in;
kestrel::Stream g_out;
kestrel::MemoryFile g_capture_bytes;
kestrel::MemoryFile g_written;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  g_capture_bytes.bytes.assign(reinterpret_cast<const char*>(data), size);

  // The name: the first line's bytes up to byte 4 or LF, at most 63 of them.
  std::size_t line = 0;
  while (line < size && line < 63 && data[line] != 4 && data[line] != '\n') ++line;

  ImportResult first_result = ImportResult::done;
  for (TranslationMode mode = 0; mode < kModeCount; ++mode) {
    Capture capture;
    Encoder encoder;
    char name_line[kNameBufferSize];
    stream_open_memory(g_in, g_capture_bytes, true, false);
    g_written.bytes.clear();
    stream_open_memory(g_out, g_written, false, true);
    const char* name = read_name_line(g_in, name_line);
    const std::size_t len = std::strlen(name);
    FUZZ_CHECK(len <= 63);
    FUZZ_CHECK(len <= line && std::memcmp(name, data, len) == 0);
    if (std::memchr(data, 0, line) == nullptr) FUZZ_CHECK(len == line);
    const ImportResult r = import_capture(capture, encoder, g_in, g_out, mode);
    stream_close(g_in);
    FUZZ_CHECK(stream_close(g_out) == 0);
    // Whether the capture is valid does not depend on the mode written.
    if (mode == 0) first_result = r;
    FUZZ_CHECK(r == first_result);
    for (const char byte : g_written.bytes) {
      const auto c = static_cast<unsigned char>(byte);
      if (mode == 3) FUZZ_CHECK(c < 128);
      if (mode == 2) FUZZ_CHECK(c < 128 || c > 159);
    }
  }
  return 0;
}
