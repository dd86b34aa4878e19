// A transfer file added to a new APP file as a variable and extracted
// again: the extraction gives back the program's characters.
//
// Input: one flag byte (bits 0-1: the source's mode, bits 2-3: the mode
// extracted to), then the source's body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/add.h"
#include "app/extract.h"
#include "check.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "platform/stream.h"
#include "scratch.h"

namespace {

using namespace kestrel;
using namespace kestrel::fuzz;

Stream g_in;
Stream g_out;
MemoryFile g_source;
MemoryFile g_app;
MemoryFile g_extracted;

void read_from(MemoryFile& file) { stream_open_memory(g_in, file, true, false); }
void write_into(MemoryFile& file) {
  file.bytes.clear();
  stream_open_memory(g_out, file, false, true);
}

// Every character of the stream from where it stands.
std::vector<int> decode_all(Stream& s, TranslationMode mode) {
  std::vector<int> chars;
  int state = 0;
  for (int c; (c = decode_char(g_decoder, s, mode, state)) >= 0;) chars.push_back(c);
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const TranslationMode from = static_cast<TranslationMode>(data[0] & 3);
  const TranslationMode to = static_cast<TranslationMode>((data[0] >> 2) & 3);
  const std::string header = std::string("%%HP: T(") + static_cast<char>('0' + from) + ")A(R)F(,);\r\n";
  g_source.bytes = header + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  // The program's characters.
  reset_codec();
  read_from(g_source);
  FUZZ_CHECK(stream_seek(g_in, static_cast<std::int64_t>(header.size())) == 0);
  std::vector<int> program = decode_all(g_in, from);
  stream_close(g_in);
  // Blanks at the very end are not extracted.
  while (!program.empty() && program.back() == ' ') program.pop_back();
  // From a quote, "@" or "$" inside a counted string's count on, the encoder
  // and the decoder disagree about strings (see the codec target); compare
  // up to there.
  std::size_t cut = program.size();
  {
    reset_codec();
    write_into(g_extracted);
    for (std::size_t i = 0; i < program.size(); ++i) {
      const int c = program[i];
      if (g_encoder.count_state != -1 && (c == '"' || c == '@' || c == '$')) {
        cut = i;
        break;
      }
      encode_char(g_encoder, c, g_out, 3);
    }
    stream_close(g_out);
  }

  // The /APP job, as the driver runs it into a new file.
  reset_codec();
  read_from(g_source);
  HeaderFields h;
  FUZZ_CHECK(parse_header(g_in, h) == 0);
  write_into(g_app);
  write_entry_header(g_in, g_out, "P", "add.txt", 0, h);
  write_variable_body(g_decoder, g_encoder, g_in, g_out, from, 3);
  stream_close(g_in);
  FUZZ_CHECK(stream_close(g_out) == 0);
  // Every byte of an APP body is ASCII.
  for (const char c : g_app.bytes) FUZZ_CHECK(static_cast<unsigned char>(c) < 128);

  // The /EPP job.
  reset_codec();
  read_from(g_app);
  HeaderFields found;
  found.mode_digit = static_cast<char>('0' + to);
  FUZZ_CHECK(locate_variable(g_in, "P", found) == LocateResult::found);
  FUZZ_CHECK(found.angle_letter == 'R' && found.fraction_mark == ',');
  write_into(g_extracted);
  extract_variable(g_decoder, g_encoder, g_in, g_out, 3, to, false);
  stream_close(g_in);
  FUZZ_CHECK(stream_close(g_out) == 0);

  reset_codec();
  read_from(g_extracted);
  const std::vector<int> back = decode_all(g_in, to);
  stream_close(g_in);

  // The same characters, except that a CR LF may come back as one LF (the
  // decoder joins the pair inside strings, also where the encoder wrote the
  // LF outside one).
  std::size_t i = 0, j = 0;
  while (i < cut && j < back.size()) {
    if (back[j] == program[i]) {
      ++i;
      ++j;
    } else if (program[i] == '\r' && i + 1 < cut && program[i + 1] == '\n' && back[j] == '\n') {
      i += 2;
      ++j;
    } else {
      break;
    }
  }
  if (i != cut || (cut == program.size() && j != back.size())) {
    std::fprintf(stderr, "mode %d to %d: extracted text differs at character %zu of %zu (read %zu of %zu)\n", from, to,
                 i, cut, j, back.size());
  }
  FUZZ_CHECK(i == cut);
  if (cut == program.size()) FUZZ_CHECK(j == back.size());
  return 0;
}
