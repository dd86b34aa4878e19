// One run of one job: what it knows about its files, the first failure it
// met and how that failure is shown, and what is given up after it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "codec/charset.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "hp28/import.h"
#include "platform/lock.h"
#include "platform/output.h"
#include "platform/stream.h"

namespace kestrel::cli {

// The one message a job ends with and what the English line after it
// says: the system's reason for the call that failed (`error`, 0 when no
// call did) or kestrel's own (`reason`, the whole line).
struct Failure {
  int message = 0;  // 0 while the run has not failed
  char* argument = nullptr;
  int error = 0;
  std::string reason;
};

// What one run knows about its files once the command line is checked.
struct Run {
  // Every member as its initialiser or zero, but the streams' buffers are
  // left as the allocator gives them: zeroing them would touch every page of
  // a record a tiny run hardly uses.
  Run() : opt{}, header{}, failure{}, output{}, lock{} {}

  Options opt;
  bool shell = false;  // /SHELL: the message is handed back, nothing is printed
  char* source = nullptr;
  char* target = nullptr;
  char* target_shown = nullptr;  // the target word as messages show it
  char* var_name = nullptr;      // the variable's name as messages show it
  bool two_words = false;        // two file words were given
  bool same = false;             // the output replaces the source's own file
  bool merging = false;          // the entry is added to the target's own entries
  bool replace_old = false;      // the target's entries of the name go first (/OVER)
  bool spooled = false;          // the source was a pipe, FIFO or terminal, read into a temporary file
  bool to_stdout = false;        // the target is the program's own standard output, or target_fd
  bool stdout_taken = false;     // and the output stream is on it
  int source_fd = -1;            // the caller's descriptor the source word names itself (/dev/stdin)
  int target_fd = -1;            // the caller's descriptor other than 1 the target word names itself
  bool stdout_closed = false;    // the target's descriptor was closed when the run began
  int closed_fd = 1;             // which one: 0, 1 or 2
  HeaderFields header;
  CharForm source_form = CharForm::calculator;  // /FROMUTF8: the source is in UTF-8 form
  CharForm output_form = CharForm::calculator;  // /UTF8: the output is
  Failure failure;
  std::int64_t header_start = 0;  // where the header was looked for
  bool capture_failed = false;    // message 7 came from an HP 28 capture
  std::string typed_firsts;       // each word's first byte before parsing turned a "-" into "/"
  char empty[1] = "";

  // One source, one output and one stream on a merge target per run: with
  // their buffers a Run is made on the heap (make_run).
  Stream in;
  Stream out;
  Stream merge_in;
  Output output;
  FileLock lock;
  const char* locked_word = nullptr;  // the word `lock` was taken by
  // A lock that could not be taken refuses the replacement when the output
  // opens, not the run: the source is opened first and the job's own checks
  // come before it, whatever the lock met on the way.
  Failure lock_failure;
  std::size_t replaced_variables = 0;  // the APP file a new one replaced held so many
  bool utf8_in_place = false;          // UTF-8 text was converted in place as calculator bytes
  // The state of this job's codec: the source's decoder, the output's
  // encoder and the HP 28 capture's reader, fresh for every job.
  Decoder decoder;
  Encoder encoder;
  Capture capture;
  char name_line[kNameBufferSize] = "";  // a capture's first line
  // A job on bytes in memory (a file on its way to or from a calculator):
  // the source's bytes, and where the result goes.
  MemoryFile* memory_in = nullptr;
  MemoryFile* memory_out = nullptr;
  // The name buffer of a /PNAME target and its printable form for messages.
  char pname[kNameBufferSize] = "";
  char pname_shown[kNameBufferSize] = "";
  const char* unused_target = nullptr;  // the target word a /PNAME import passed over
};

std::unique_ptr<Run> make_run();

// The first failure of the run is kept: the step that met it returns false,
// and so does every step above it. `error` is the error number of the
// system call that failed, 0 when there was none.
[[nodiscard]] bool stop(Run& r, int message, char* arg, int error = 0);

// The same for the system call that just failed.
[[nodiscard]] bool stop_sys(Run& r, int message, char* arg);

// A refusal of kestrel's own, its English line "kestrel: word: why", where
// the word is the message's argument unless given. A `why` of nullptr (a
// kind of file no word was found for) leaves the message without a line.
[[nodiscard]] bool refuse(Run& r, int message, char* arg, const char* why);
[[nodiscard]] bool refuse(Run& r, int message, char* arg, std::string_view word, std::string_view why);

// Shows the run's failure (console or shell form) and its explanation.
void show_failure(Run& r);

// Ends the process with the run's failure shown.
[[noreturn]] void end_with_failure(Run& r);

// What one job left behind goes before the next begins: its temporary
// file, its streams and its lock.
void end_job(Run& r);

// One job, from the command line's words to the finished target. Returns
// false with `r.failure` set at the first failure; what it left open is
// closed by end_job or the end of the process.
bool run_job(Run& r, std::vector<char*>& words, const std::vector<char*>& original, bool banner);

}  // namespace kestrel::cli
