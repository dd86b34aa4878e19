// APP files: lookup, removal, location and extraction of a variable, and
// the listing of the variables, over arbitrary file bytes and names.
//
// Input: one byte n, then n % 32 bytes of the wanted name (NUL bytes left
// out: a name comes from a command word), one flag byte (bits 0-1: the
// extraction's target mode, bit 2: /DREM), then the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/extract.h"
#include "app/listing.h"
#include "app/lookup.h"
#include "app/names.h"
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
LinePiece g_piece;
// The file's bytes and what a stream job writes, in memory; the jobs that
// take a path read and rewrite the file in the scratch directory.
MemoryFile g_file;
MemoryFile g_written;

void read_file_bytes() { stream_open_memory(g_in, g_file, true, false); }
void write_anew() {
  g_written.bytes.clear();
  stream_open_memory(g_out, g_written, false, true);
}

struct VarLineScan {
  bool malformed = false;  // a line begins with a "/Var " directive that cannot be parsed
  bool named = false;      // a line begins with a "/Var " directive naming the variable
};

VarLineScan scan_var_lines(const std::string& name) {
  read_file_bytes();
  VarLineScan v;
  g_piece = LinePiece{};
  while (read_piece(g_in, g_piece)) {
    std::string_view text(g_piece.text, g_piece.len);
    if (!g_piece.starts_line || !starts_with_word(text, "/Var ")) continue;
    const VarMatch r = match_var_line(text.substr(5), name);
    if (r == VarMatch::malformed) v.malformed = true;
    if (r == VarMatch::wanted) v.named = true;
  }
  stream_close(g_in);
  // The merge check's own scan of the same lines agrees.
  read_file_bytes();
  const VarLines lines = var_lines(g_in);
  stream_close(g_in);
  FUZZ_CHECK((lines == VarLines::malformed) == v.malformed);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t at = 0;
  const std::size_t name_len = data[at++] % 32;
  std::string name;
  for (std::size_t i = 0; i < name_len && at < size; ++i, ++at)
    if (data[at] != 0) name.push_back(static_cast<char>(data[at]));
  if (at >= size) return 0;
  const unsigned flags = data[at++];
  const TranslationMode to = static_cast<TranslationMode>(flags & 3);
  const bool drem = ((flags >> 2) & 1) != 0;
  const std::string file(reinterpret_cast<const char*>(data + at), size - at);

  const std::string& path = scratch_path("lib.app");
  scratch_write(path, file);
  g_file.bytes = file;

  const FindResult found = find_variable(g_in, path.c_str(), name.c_str());
  FUZZ_CHECK(found != FindResult::unreadable);

  // Location and extraction, as the /EPP job runs them.
  g_decoder = Decoder{};
  g_encoder = Encoder{};
  read_file_bytes();
  HeaderFields header;
  header.mode_digit = static_cast<char>('0' + to);
  const LocateResult located = locate_variable(g_in, name.c_str(), header);
  // Both look at the same "/Var " lines; only the location also refuses
  // unknown directives before the variable.
  if (located == LocateResult::found) FUZZ_CHECK(found == FindResult::present);
  if (found == FindResult::present) FUZZ_CHECK(located != LocateResult::absent);
  if (located == LocateResult::found) {
    FUZZ_CHECK(header.mode_digit == '0' + to);
    FUZZ_CHECK(header.angle_letter == 'R' || header.angle_letter == 'D' || header.angle_letter == 'G');
    FUZZ_CHECK(header.fraction_mark == '.' || header.fraction_mark == ',');
    write_anew();
    extract_variable(g_decoder, g_encoder, g_in, g_out, 3, to, drem);
    FUZZ_CHECK(stream_close(g_out) == 0);
    if (to == 3) {
      for (const char c : g_written.bytes) FUZZ_CHECK(static_cast<unsigned char>(c) < 128);
    }
  }
  stream_close(g_in);

  // The stream form of the removal.
  read_file_bytes();
  write_anew();
  const FilterResult filtered = filter_variable(g_in, g_out, name.c_str());
  stream_close(g_in);
  FUZZ_CHECK(stream_close(g_out) == 0);
  const std::string kept = g_written.bytes;
  FUZZ_CHECK(kept.size() <= file.size());

  // The removal in place.
  const VarLineScan lines = scan_var_lines(name);
  // Every name the listing gives is one the lookup finds.
  read_file_bytes();
  const AppListing listing = list_variables(g_in);
  stream_close(g_in);
  if (!lines.malformed) {
    for (const ListedVariable& v : listing.variables) {
      if (v.name.find('\0') != std::string::npos) continue;  // no command word holds one
      read_file_bytes();
      FUZZ_CHECK(find_variable_in(g_in, v.name.c_str()) == FindResult::present);
      stream_close(g_in);
    }
  }
  const RemoveResult removed = remove_variable(g_in, g_out, path.c_str(), name.c_str());
  FUZZ_CHECK(!scratch_has_temp_files());
  const std::string after = scratch_read(path);
  FUZZ_CHECK(after.size() <= file.size());
  // The scratch directory is writable.
  FUZZ_CHECK(removed != RemoveResult::unwritable && removed != RemoveResult::no_temp);
  FUZZ_CHECK((removed == RemoveResult::unreadable) == lines.malformed);
  // The removal in place ends as the stream form did.
  FUZZ_CHECK((removed == RemoveResult::unreadable) == (filtered == FilterResult::failed));
  FUZZ_CHECK((removed == RemoveResult::done_named) == (filtered == FilterResult::done_named));
  if (removed == RemoveResult::unreadable) {
    FUZZ_CHECK(after == file);
    return 0;
  }
  FUZZ_CHECK(after == kept);
  // A file without the variable is rewritten as it was, less a separator
  // line at its very end.
  if (!lines.named) {
    const bool trailing_separator = file.size() >= 4 && file.compare(file.size() - 4, 4, "//\r\n") == 0 &&
                                    (file.size() == 4 || file[file.size() - 5] == '\n');
    FUZZ_CHECK(after == file || (trailing_separator && after == file.substr(0, file.size() - 4)));
  }
  // The variable is gone, and removing it again changes nothing.
  FUZZ_CHECK(find_variable(g_in, path.c_str(), name.c_str()) != FindResult::present);
  FUZZ_CHECK(remove_variable(g_in, g_out, path.c_str(), name.c_str()) == RemoveResult::done);
  FUZZ_CHECK(!scratch_has_temp_files());
  FUZZ_CHECK(scratch_read(path) == after);
  return 0;
}
