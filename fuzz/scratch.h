// One scratch directory per fuzzing process, made once on first use (in
// /dev/shm when it can be written, else in /tmp) and removed at exit. Its
// files are rewritten for every input, so a target that needs a stream over
// a file costs no more than a few system calls per input.
#pragma once

#include "codec/decoder.h"
#include "codec/encoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::fuzz {

// Path of a file called `name` in the scratch directory.
const std::string& scratch_path(const char* name);

// Replaces the file's content with the given bytes.
void scratch_write(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void scratch_write(const std::string& path, const std::string& bytes) {
  scratch_write(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The file's whole content; empty when it does not exist.
std::string scratch_read(const std::string& path);

// True when a ".kestrel-" temporary file stands in the scratch directory.
bool scratch_has_temp_files();

// The decoder and encoder of the target's one job at a time, beside its
// streams; reset_codec puts them back to their start, as for a new job.
extern Decoder g_decoder;
extern Encoder g_encoder;
void reset_codec();

}  // namespace kestrel::fuzz
