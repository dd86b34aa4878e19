// What kestrel says besides its messages, in English on standard error:
// why a header or a sequence was refused and where, and a word on a source
// that is UTF-8 text read as calculator bytes. Each helper reads the
// source afresh from where the text begins; none of it changes a job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/modes.h"

namespace kestrel {

struct Stream;

// A file word as a reason line names it: an empty word as the shell
// would quote it, so that the line does not read as a word left out.
std::string reason_word(const char* word);

// Whether the source, read from its start, is valid UTF-8 that holds at
// least one multi-byte sequence. The source is left at its start.
bool looks_like_utf8_text(Stream& src);

// The hint for such a source read in a translation mode.
void note_utf8_source(const char* word);
// The hint once such a source was converted in place from mode `from` by
// the job whose words (file word and options, as typed) are `job`: the
// steps that take the file back and read it as UTF-8.
void note_utf8_in_place(const char* word, TranslationMode from, const std::vector<std::string>& job);

// Says on standard error that a source given to /T28: begins with a
// transfer header, that is, is no HP 28 capture.
void note_transfer_file_source(const char* word);

// Where a transfer header is: `empty` for a file with no byte after
// `start`; `first_line` what stands on its first line (printable, cut);
// `header_line` the number of the first later line that holds a valid
// header, 0 when none does. The source is left at its start.
// `after_mark`: a valid header stands right behind a byte-order mark,
// which only a source read as UTF-8 may have.
struct HeaderSearch {
  bool empty = true;
  std::string first_line;
  std::int64_t header_line = 0;
  bool after_mark = false;
};
HeaderSearch search_header(Stream& src, std::int64_t start);

// The line after message 3: what stood where the header should be.
std::string explain_bad_header(Stream& src, std::int64_t start, const char* word);
// The lines after message 7: the line, the byte offset and what was found.
// For a source in UTF-8 form read in `mode`, the sequence the conversion
// refused: one in a comment, which reads as "?", is passed over.
std::string explain_bad_utf8(Stream& src, TranslationMode mode, const char* word);
std::string explain_bad_capture(Stream& src, const char* word);

}  // namespace kestrel
