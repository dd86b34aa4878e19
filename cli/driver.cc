#include "cli/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/add.h"
#include "app/extract.h"
#include "app/lookup.h"
#include "app/names.h"
#include "cli/explain.h"
#include "cli/info.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/same_file.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "codec/transcode.h"
#include "codec/utf8.h"
#include "hp28/import.h"
#include "platform/critical.h"
#include "platform/lock.h"
#include "platform/notes.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/spool.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// A name taken from a capture is shown with its control bytes as "?", so
// that a file cannot send sequences to the terminal or the caller.
void make_printable(const char* name, char* shown) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    shown[i] = (c < 32 || c == 127) ? '?' : name[i];
  }
  shown[i] = '\0';
}

// A name from a capture is used as a path only when it is a plain file name.
// No calculator name begins with ".": such a name would choose a hidden file.
bool plain_file_name(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == '/' || c == '\\') return false;
  }
  return true;
}

// The command word that holds `text` (a pointer into one of the words).
char* word_holding(const std::vector<char*>& words, const char* text) {
  for (char* w : words) {
    if (w != nullptr && text >= w && text <= w + std::strlen(w)) return w;
  }
  return const_cast<char*>(text);
}

// What writes the head or the body of the output: every job but the
// removal, which writes its output in its own step.
enum class Writer { translate, add, extract, import };

constexpr Job job_of(Writer w) {
  // clang-format off
  switch (w) {
    case Writer::add: return Job::add;
    case Writer::extract: return Job::extract;
    case Writer::import: return Job::import;
    case Writer::translate: break;
  }
  // clang-format on
  return Job::translate;
}

// Each chain picks the first job asked for, and each tests them in its own
// order.
struct Plan {
  Job prepare;  // the job chain: what runs before the output exists
  Writer head;  // the head chain: what writes the head of the output
  Writer body;  // the body chain: what writes the rest
  bool writes;  // a removal opens no output, also when another job prepared
};

Plan plan_for(const Options& o) {
  Plan p;
  p.prepare = Job::translate;
  for (Job j : {Job::import, Job::extract, Job::remove, Job::add}) {
    if (asks(o, j)) {
      p.prepare = j;
      break;
    }
  }
  const auto first = [&o](std::initializer_list<Writer> order) {
    for (Writer w : order)
      if (asks(o, job_of(w))) return w;
    return Writer::translate;
  };
  p.head = first({Writer::import, Writer::add, Writer::extract});
  p.body = first({Writer::add, Writer::extract, Writer::import});
  p.writes = !asks(o, Job::remove);
  return p;
}

// The one message a job ends with, and the error number of the system
// call behind it (0 when there was none).
struct Failure {
  int message = 0;
  char* arg = nullptr;
  int err = 0;
};

// What one run knows about its files once the command line is checked.
struct Run {
  // Every member as its initialiser or zero, but the streams' buffers are
  // left as the allocator gives them: zeroing them would touch every page of
  // a record a tiny run hardly uses.
  Run() : opt{}, header{}, failure{}, output{}, lock{} {}

  Options opt;
  int shell = 0;
  char* source = nullptr;
  char* target = nullptr;
  char* target_shown = nullptr;  // the target word as messages show it
  char* var_name = nullptr;      // the variable's name as messages show it
  bool two_words = false;        // two file words were given
  bool same = false;             // the output replaces the source's own file
  bool merging = false;          // the entry is added to the target's own entries
  bool replace_old = false;      // the target's entries of the name go first (/OVER)
  bool spooled = false;          // the source was a pipe, FIFO or terminal, read into a temporary file
  bool to_stdout = false;        // the target is the program's own standard output
  bool stdout_taken = false;     // and the output stream is on it
  bool stdout_closed = false;    // descriptor 1 was closed when the run began
  HeaderFields header;
  CharForm source_form = CharForm::calculator;  // /FROMUTF8: the source is in UTF-8 form
  CharForm output_form = CharForm::calculator;  // /UTF8: the output is
  Failure failure;
  std::int64_t header_start = 0;  // where the header was looked for
  bool capture_failed = false;    // message 7 came from an HP 28 capture
  const char* why = nullptr;      // the reason for a refusal of kestrel's own
  std::string note;               // or the whole English line for it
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
  // The name buffer of a /PNAME target and its printable form for messages.
  char pname[kNameBufferSize] = "";
  char pname_shown[kNameBufferSize] = "";
};

std::unique_ptr<Run> make_run() { return std::make_unique<Run>(); }

// The first failure of the run is kept: the step that met it returns false,
// and so does every step above it. `err` is the error number of the system
// call that failed, 0 when the refusal is kestrel's own.
[[nodiscard]] bool stop(Run& r, int message, char* arg, int err = 0) {
  if (r.failure.message == 0) r.failure = Failure{message, arg, err};
  return false;
}
[[nodiscard]] bool stop_sys(Run& r, int message, char* arg) { return stop(r, message, arg, last_system_error()); }

// A refusal of kestrel's own with its English line: `word`, then `why`.
[[nodiscard]] bool stop_noted(Run& r, int message, char* arg, const std::string& word, const std::string& why) {
  if (r.failure.message == 0) r.note = "kestrel: " + word + ": " + why;
  return stop(r, message, arg);
}

// Reads the options, keeping what each word looked like as typed.
int parse_words(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
  r.typed_firsts.clear();
  for (const char* w : original) r.typed_firsts += w[0];
  return parse_options(static_cast<int>(original.size()), words.data(), r.opt);
}

// The word of the command line that `word` is, as the user typed it.
std::string as_typed(const Run& r, const std::vector<char*>& original, const char* word) {
  for (std::size_t i = 0; i < original.size() && i < r.typed_firsts.size(); ++i)
    if (original[i] == word && word[0] != '\0') return r.typed_firsts[i] + std::string(word + 1);
  return word;
}

// "-" names standard input as a source and standard output as a target.
bool is_dash(const char* word) { return word != nullptr && word[0] == '-' && word[1] == '\0'; }

// A lone "-" as the only file word reads standard input and writes
// standard output: a filter.
bool lone_dash(const Run& r, const std::vector<char*>& words) { return r.opt.file_count == 2 && is_dash(words[1]); }

// No file word, an unrecognised word, and a capture written as an APP
// entry, which has no sound meaning: refused by the later option word.
bool check_words(Run& r, const std::vector<char*>& original) {
  if (r.opt.file_count == 1) return stop(r, kMsgSyntax, r.empty);
  if (r.opt.bad_word != nullptr) {
    const std::string typed = as_typed(r, original, r.opt.bad_word);
    std::string why = "no such option; kestrel --help lists them";
    if (typed[0] == '-' && path_kind(typed.c_str()) != PathKind::none) why = "to name the file, write ./" + typed;
    // A word that is no option at all is a file word too many.
    if (typed[0] != '-' && typed[0] != '/')
      why = "a third file word; a run takes a source and a target, --each many files";
    return stop_noted(r, kMsgBadOption, const_cast<char*>(r.opt.bad_word), typed, why);
  }
  if (!asks(r.opt, Job::import) || !asks(r.opt, Job::add)) return true;
  std::size_t at = 0;
  for (std::size_t i = 1; i < original.size(); ++i) {
    const OptionRow* row = option_row(original[i]);
    if (row != nullptr && (row->job == Job::import || row->job == Job::add)) at = i;
  }
  return stop(r, kMsgBadOption, original[at]);
}

// A target that is the program's own standard output takes descriptor 1
// before anything is printed: the result goes there, the console to
// standard error. It holds no entries that a merge could keep.
void take_standard_output_target(Run& r, const std::vector<char*>& words) {
  if (asks(r.opt, Job::import) && r.opt.pname) return;
  const bool dash = lone_dash(r, words) || (r.opt.file_count == 3 && is_dash(words[2]));
  if (process_standard_output_closed()) {
    // Descriptor 1 holds the null device only so that no file of the run
    // takes it: a result sent there would be lost, so the output is refused.
    if (!dash && (r.opt.file_count != 3 || !names_descriptor_one(words[2]))) return;
    r.to_stdout = true;
    r.stdout_closed = true;
    r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
    return;
  }
  if (!dash && (r.opt.file_count != 3 || !names_standard_output(words[2]))) return;
  r.to_stdout = true;
  r.stdout_taken = take_standard_output(r.output, r.out) == 0;
  r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
}

// The first word that is the option `word` of the table.
char* option_word(const std::vector<char*>& original, const char* word) {
  return word_for_option(static_cast<int>(original.size()), original.data(), option_named(word));
}

// An APP entry is always mode 3 and never UTF-8; a removal writes no
// characters; an HP 28 capture and an APP file are not text an editor wrote.
bool check_forms(Run& r, const std::vector<char*>& original) {
  const Options& o = r.opt;
  if (o.utf8 && (asks(o, Job::add) || asks(o, Job::remove)))
    return stop(r, kMsgBadOption, option_word(original, "/UTF8"));
  if (o.from_utf8 && (asks(o, Job::import) || asks(o, Job::extract) || asks(o, Job::remove)))
    return stop(r, kMsgBadOption, option_word(original, "/FROMUTF8"));
  if (o.utf8) r.output_form = CharForm::utf8;
  if (o.from_utf8) r.source_form = CharForm::utf8;
  return true;
}

// One file word converts in place; two words may still name one file.
void name_files(Run& r, std::vector<char*>& words) {
  r.source = words[1];
  r.two_words = r.opt.file_count == 3 || lone_dash(r, words);
  if (r.opt.file_count != 3) words[2] = r.source;
  r.target = words[2];
  r.target_shown = r.target;
  r.same = !r.to_stdout && (!r.two_words || same_file(r.source, r.target) != 0);
}

// An APP entry is always mode 3, named after the source word unless named;
// the name it is written under must read back as itself.
bool take_app_defaults(Run& r, const std::vector<char*>& original) {
  r.opt.to_mode = kAppBodyMode;
  if (r.opt.var_name == nullptr) r.opt.var_name = r.source;
  if (asks(r.opt, Job::remove)) return true;
  const char* link = (r.opt.app_flags & APP_LINK) != 0 ? r.source : nullptr;
  if (writable_var_name(r.opt.var_name, link)) return true;
  return stop(r, kMsgBadOption, r.opt.var_name == r.source ? r.source : word_holding(original, r.opt.var_name));
}

// A job that reads the file it replaces holds it locked from before it
// reads until after the rename, so that parallel runs on one file take
// turns instead of losing each other's work.
bool lock_replaced_file(Run& r, const char* word, char* shown) {
  // A device or FIFO is never replaced; opening it only to lock it could
  // have effects of its own.
  if (path_kind(word) == PathKind::other) return true;
  r.locked_word = word;
  if (lock_file(r.lock, word) == 0) return true;
  const int err = last_system_error();
  // A path that never names what was locked cannot be replaced safely.
  if (lock_gave_up()) return stop(r, kMsgCannotOverwrite, shown, err);
  // Nothing there to read: the new file could not be made.
  return stop(r, path_kind(word) == PathKind::none ? kMsgCannotOverwrite : kMsgCannotOpen, shown, err);
}

// A refusal of kestrel's own, with the reason the English line gives.
[[nodiscard]] bool refuse(Run& r, int message, char* arg, const char* why) {
  if (r.failure.message == 0) r.why = why;
  return stop(r, message, arg);
}

constexpr char kPipeInPlace[] = "a pipe cannot take the result back: give a target word (- for standard output)";

// Standard input is read to its end first, as a pipe is, from where it stands.
bool open_standard_input(Run& r) {
  const int fd = standard_input_copy();
  if (fd < 0) return stop_sys(r, kMsgCannotOpen, r.source);
  stream_attach(r.in, fd, true, false);
  return true;
}

// Only a regular file can be read from its start again: a pipe, FIFO or
// terminal is read to its end into a temporary file first, and then it is
// no file that the target could replace. No other kind of file is a source.
bool open_source(Run& r) {
  // Converted in place, a pipe's result would have nowhere to go: such a
  // source stays what it always was, one that cannot be opened.
  const bool in_place = !r.two_words && (!asks(r.opt, Job::import) || !r.opt.pname);
  const bool dash = is_dash(r.source);
  if (dash && in_place) return stop(r, kMsgCannotOpen, r.source);
  if (!dash) {
    const SourceKind kind = word_source_kind(r.source);
    if (kind == SourceKind::once && in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
    if (kind == SourceKind::other) return stop(r, kMsgCannotOpen, r.source, refusal_error(r.source));
    if (stream_open(r.in, r.source, OpenMode::read) != 0) return stop_sys(r, kMsgCannotOpen, r.source);
  } else if (!open_standard_input(r)) {
    return false;
  }
  // clang-format off
  switch (dash ? SourceKind::once : source_kind(r.in.fd)) {
    case SourceKind::regular: break;
    case SourceKind::other: return stop(r, kMsgCannotOpen, r.source);
    case SourceKind::once:
      if (in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
      switch (spool_source(r.in)) {
        case SpoolResult::done: break;
        case SpoolResult::read_failed: return stop_sys(r, kMsgCannotOpen, r.source);
        case SpoolResult::no_temporary: return stop_sys(r, kMsgNoTemporary, r.empty);
      }
      r.spooled = true;
      r.same = false;
      break;
  }
  // clang-format on
  // Standard output appending to the very file being read would feed it forever.
  if (r.stdout_taken && reads_standard_output(r.in, r.output)) return stop(r, kMsgCannotOverwrite, r.target_shown);
  // The file read in place must be the one locked: a link turned between
  // the lock and the open would have this run replace another file.
  if (r.same && r.lock.fd >= 0 && !stream_is(r.in, r.lock.id)) return stop(r, kMsgCannotOverwrite, r.source);
  return true;
}

// The capture's first line names the program; with /PNAME it names the target.
bool prepare_import(Run& r) {
  const char* name = read_name_line(r.in);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  // A transfer file taken for a capture loses its header as the "name" and
  // comes out garbled: say so, the job itself stays as asked.
  if (r.shell == 0 && std::strncmp(name, "%%HP:", 5) == 0) note_transfer_file_source(r.source);
  if (!r.opt.pname) return true;
  std::snprintf(r.pname, sizeof r.pname, "%s", name);
  make_printable(r.pname, r.pname_shown);
  if (!plain_file_name(r.pname)) return stop(r, kMsgCannotOverwrite, r.pname_shown);
  // Written through, a link would let the capture choose any file.
  if (path_is_link(r.pname)) return stop(r, kMsgCannotOverwrite, r.pname_shown);
  r.target = r.pname;
  r.target_shown = r.pname_shown;
  // Equal words, letter case ignored, are one file to same_file already.
  r.same = !r.spooled && same_file(r.source, r.pname) != 0;
  if (!r.same || r.lock.fd >= 0) return true;
  if (!lock_replaced_file(r, r.source, r.source)) return false;
  // Another run may have replaced the capture between its opening and the
  // lock: the one that stands now is read again from its start.
  if (stream_reads(r.in, r.source)) return true;
  stream_close(r.in);
  return open_source(r) && prepare_import(r);
}

// Message 6, with the name as it was typed.
bool missing_variable(Run& r) {
  return stop_noted(
      r, kMsgVariableMissing, r.var_name, r.var_name,
      std::string("names are matched exactly, letter case included; kestrel --info ") + r.source + " lists them");
}

// The variable is found before any output exists.
bool prepare_extract(Run& r) {
  r.header.mode_digit = mode_rules(r.opt.to_mode).header_digit;
  const LocateResult located = locate_variable(r.in, r.opt.var_name, r.header);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  if (located == locate_invalid) return stop(r, kMsgBadAppFile, r.source);
  if (located == locate_absent) return missing_variable(r);
  return true;
}

// Removal in place, or, with two files, the source without the variable
// written to the target while the source stays as it is.
bool run_removal(Run& r) {
  // clang-format off
  switch (find_variable_in(r.in, r.opt.var_name)) {
    case find_absent: return missing_variable(r);
    case find_unusable: return stop(r, kMsgBadAppFile, r.source);
    case find_unreadable: return stop(r, kMsgCannotOpen, r.source, r.in.err);
    case find_present: break;
  }
  // clang-format on
  if (!r.spooled && !r.to_stdout && (!r.two_words || same_existing_file(r.source, r.target))) {
    // The removal reads the file afresh; Windows replaces no file that is
    // still open.
    stream_close(r.in);
    // clang-format off
    switch (remove_variable(r.source, r.opt.var_name, r.lock.id)) {
      case remove_unreadable: return stop(r, kMsgCannotOpen, r.source);  // also a malformed line: no system reason
      case remove_unwritable: return stop_sys(r, kMsgCannotOverwrite, r.source);
      case remove_no_temp: return stop_sys(r, kMsgNoTemporary, r.empty);
      default: return true;
    }
    // clang-format on
  }
  if (r.to_stdout ? !r.stdout_taken : output_open(r.output, r.target, r.out, OutputUse::separate) != OutputOpen::opened)
    return stop_sys(r, kMsgCannotOverwrite, r.target);
  stream_seek(r.in, 0);
  const FilterResult filtered = filter_variable(r.in, r.out, r.opt.var_name);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  // A malformed "/Var " line after the match, as the removal in place reports it.
  if (filtered == filter_failed) return stop(r, kMsgCannotOpen, r.source);
  if (r.out.failed) return stop(r, kMsgCannotOverwrite, r.target, r.out.err);
  if (output_commit(r.output, r.out) != 0) return stop_sys(r, kMsgCannotOverwrite, r.target);
  return true;
}

// Text an editor wrote in UTF-8, read as calculator bytes, would come out
// as escapes without a word: say so, the job itself stays as asked.
void note_utf8_text(Run& r) {
  if (r.shell == 0 && r.source_form == CharForm::calculator && looks_like_utf8_text(r.in)) note_utf8_source(r.source);
}

// `reads_all`: the job's body reads the source to its end, which tells
// whether it holds a byte from 128 up; only then is it looked at again as
// UTF-8 (note_utf8_text, behind the body). Else it is looked at here.
bool prepare_translate(Run& r, bool reads_all) {
  // An editor may put a byte-order mark before the header.
  const std::int64_t start = r.source_form == CharForm::utf8 ? skip_byte_order_mark(r.in) : 0;
  if (parse_header(r.in, r.header) < 0) {
    if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
    r.header_start = start;
    return stop(r, kMsgBadHeader, r.empty);
  }
  if (!reads_all) note_utf8_text(r);
  stream_seek(r.in, start);
  r.opt.from_mode = static_cast<std::int16_t>(mode_of_digit(r.header.mode_digit));
  return true;
}

// An existing target whose variable list the lookup could not use: true
// when it holds nothing to lose (empty, or a head block of settings).
bool check_unlisted_target(Run& r) {
  if (stream_open(r.merge_in, r.target, OpenMode::read) != 0) return stop_sys(r, kMsgCannotOpen, r.target);
  const VarLines lines = var_lines(r.merge_in);
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_seek(r.merge_in, 0);
  const int first = stream_get(r.merge_in);
  const bool head_block = first == '/' && stream_get(r.merge_in) == '/';
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_close(r.merge_in);
  if (lines == VarLines::malformed) return stop(r, kMsgBadAppFile, r.target);
  // Sound "/Var " lines that the lookup could not read: a passing
  // read error must not turn the merge into a new file.
  if (lines == VarLines::sound) return stop(r, kMsgCannotOpen, r.target);
  if (first >= 0 && !head_block)
    return refuse(r, kMsgBadAppFile, r.target,
                  "no APP file (no /Var line, no head block): nothing was merged, the file is as it was");
  return true;
}

// A merge replaces the target only with a file that holds all it held. A
// target without a usable variable list is replaced by a new APP file only
// when it holds nothing to lose: it is empty, or a head block of settings
// ("//" first) without variables. Anything else (a program, a text) is no
// APP file, and stays as it is.
bool check_merge_target(Run& r) {
  const PathKind kind = path_kind(r.target);
  const bool exists = kind == PathKind::regular || kind == PathKind::other;
  if (kind == PathKind::other) return stop(r, kMsgCannotOverwrite, r.target);
  if (exists && !path_readable(r.target)) return stop_sys(r, kMsgCannotOpen, r.target);
  // clang-format off
  switch (find_variable(r.target, r.opt.var_name)) {
    case find_absent: return true;
    case find_present:
      if (!r.opt.over)
        return stop_noted(r, kMsgVariableExists, r.var_name, r.target,
                          std::string("the APP file already holds a variable ") + r.var_name + "; /OVER replaces it");
      r.replace_old = true;
      return true;
    case find_unreadable:
      if (exists) return stop_sys(r, kMsgCannotOpen, r.target);
      break;
    case find_unusable:
      if (exists && !check_unlisted_target(r)) return false;
      break;
  }
  // clang-format on
  r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
  return true;
}

bool prepare_add(Run& r) {
  if (!prepare_translate(r, false)) return false;
  return (r.opt.app_flags & APP_MERGE) == 0 || check_merge_target(r);
}

// Message 1 when the output cannot be opened. A same-file job whose target
// may not be written is refused as its copy-back would be: by the source word.
bool refuse_output(Run& r) {
  const int err = last_system_error();
  if (r.same && !r.merging && path_refuses_writing(r.target)) return stop(r, kMsgCannotOverwrite, r.source, err);
  return stop(r, kMsgCannotOverwrite, r.target_shown, err);
}

// A merge's output starts with the target's bytes, read through the
// locked file, less the replaced variable with /OVER.
bool start_merge(Run& r) {
  if (stream_open(r.merge_in, r.target, OpenMode::read) != 0) return stop_sys(r, kMsgCannotOpen, r.target);
  if (!stream_is(r.merge_in, r.lock.id)) return stop(r, kMsgCannotOverwrite, r.target_shown);
  if (r.replace_old) {
    if (filter_variable(r.merge_in, r.out, r.opt.var_name) == filter_failed) return stop(r, kMsgCannotOpen, r.target);
  } else {
    for (int c; (c = stream_get(r.merge_in)) >= 0;) stream_put(r.out, static_cast<unsigned char>(c));
  }
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_close(r.merge_in);
  return true;
}

// Every regular or new target is built in a temporary file beside it; a
// merge and a same-file job also flush it to the disk, since the old
// content exists nowhere else.
bool open_output(Run& r) {
  r.merging = asks(r.opt, Job::add) && (r.opt.app_flags & APP_MERGE) != 0;
  // A link that replaces the very file it points at would lose that program.
  if (asks(r.opt, Job::add) && (r.opt.app_flags & APP_LINK) != 0 &&
      (!r.two_words || same_existing_file(r.source, r.target)))
    return stop(r, kMsgCannotOverwrite, r.target_shown);

  if (r.to_stdout && r.stdout_closed)
    return refuse(r, kMsgCannotOverwrite, r.target_shown,
                  "standard output is closed; redirect it or name a target file");
  if (r.to_stdout) return r.stdout_taken || stop(r, kMsgCannotOverwrite, r.target_shown);
  // What the run read and locked is what it replaces; a name from a capture
  // is never followed.
  const bool replaces = r.merging || r.same;
  const OutputUse use = replaces              ? OutputUse::replace
                        : r.target == r.pname ? OutputUse::data_named
                                              : OutputUse::separate;
  const bool locked = replaces && r.locked_word != nullptr &&
                      (std::strcmp(r.locked_word, r.target) == 0 || same_existing_file(r.locked_word, r.target));
  if (output_open(r.output, r.target, r.out, use, locked ? r.lock.id : FileIdentity{}) != OutputOpen::opened)
    return refuse_output(r);
  return !r.merging || start_merge(r);
}

// The new entry goes over a final Ctrl-Z; and a last line without its line
// end gets one, so that the new "//" does not join it.
void write_entry_head(Run& r) {
  std::int64_t end = -1;
  if (stream_seek_end(r.out, -1) == 0) {
    end = stream_tell(r.out) + 1;
    if (stream_get(r.out) == 0x1A) --end;
  }
  if (end > 0) {
    stream_seek(r.out, end - 1);
    int last = stream_get(r.out);
    stream_seek(r.out, end);
    if (last >= 0 && last != '\n') stream_write(r.out, "\r\n", 2);
  } else {
    stream_seek_end(r.out, 0);
  }
  write_entry_header(r.in, r.out, r.opt.var_name, r.source, r.opt.app_flags, r.header);
}

bool write_head(Run& r, Writer head) {
  // clang-format off
  switch (head) {
    case Writer::import:
      r.header = HeaderFields{mode_rules(r.opt.to_mode).header_digit, 'D', '.', true};
      write_header(r.out, r.header);
      return true;
    case Writer::add: write_entry_head(r); return true;
    case Writer::extract: write_header(r.out, r.header); return true;
    case Writer::translate:
      if (rewrite_header(r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.header.mode_given, r.source_form,
                         r.output_form) == kInvalidSequence)
        return stop(r, kMsgBadSequence, r.source);
      return true;
  }
  // clang-format on
  return true;
}

bool write_body(Run& r, Writer body) {
  switch (body) {
    case Writer::add:
      if (write_variable_body(r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.source_form) == kInvalidSequence)
        return stop(r, kMsgBadSequence, r.source);
      return true;
    case Writer::extract:
      extract_variable(r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.opt.drem, r.output_form);
      return true;
    case Writer::import:
      if (import_capture(r.in, r.out, r.opt.to_mode, r.output_form) == import_invalid) {
        r.capture_failed = true;
        return stop(r, kMsgBadSequence, r.source);
      }
      return true;
    case Writer::translate:
      if (r.source_form == CharForm::calculator && r.output_form == CharForm::calculator) {
        transcode(r.in, r.out, r.opt.from_mode, r.opt.to_mode);
      } else if (transcode_forms(r.in, r.out, r.opt.from_mode, r.source_form, r.opt.to_mode, r.output_form) ==
                 kInvalidSequence) {
        return stop(r, kMsgBadSequence, r.source);
      }
      // Text without a byte from 128 up is no UTF-8 of more than ASCII.
      if (r.in.high_read) note_utf8_text(r);
      return true;
  }
  return true;
}

// A read error must not pass for the end of the text; the target is
// replaced only by a complete result.
bool finish_output(Run& r) {
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  stream_close(r.in);
  if (r.out.failed) return stop(r, kMsgCannotOverwrite, r.target_shown, r.out.err);
  if (output_commit(r.output, r.out) != 0)
    return stop_sys(r, kMsgCannotOverwrite, r.same && !r.merging ? r.source : r.target_shown);
  return true;
}

// Parsing and the checks that need no file: what a run with these words
// would refuse before it touches anything.
bool read_command_line(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
  r.shell = parse_words(r, words, original);
  return check_words(r, original) && check_forms(r, original);
}

// The mode range check, after the defaults that force a mode.
bool check_mode(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
  if (asks(r.opt, Job::add) && !take_app_defaults(r, original)) return false;
  // The UTF-8 form is laid out as mode 0, whatever mode was asked for.
  if (r.opt.utf8) r.opt.to_mode = 0;
  if (!is_mode(r.opt.to_mode)) {
    // The message names the word it always has; the line names the one that holds the mode.
    const char* holder = nullptr;
    for (std::size_t i = 1; i < original.size(); ++i) {
      const OptionRow* row = option_row(original[i]);
      if (row != nullptr && (row->form == OptionForm::number || row->form == OptionForm::digit_name))
        holder = original[i];
    }
    if (holder == nullptr) return stop(r, kMsgBadMode, words[3]);
    return stop_noted(r, kMsgBadMode, words[3], as_typed(r, original, holder), "translation modes are 0 to 3");
  }
  r.var_name = const_cast<char*>(r.opt.var_name);
  return true;
}

// One job, from the command line's words to the finished target. Returns
// false with `r.failure` set at the first failure; what it left open is
// closed by end_job or the end of the process.
bool run_job(Run& r, std::vector<char*>& words, const std::vector<char*>& original, bool banner) {
  r.shell = parse_words(r, words, original);
  take_standard_output_target(r, words);
  if (banner && r.shell == 0 && !r.to_stdout) print_banner(kVersion);
  if (!check_words(r, original) || !check_forms(r, original)) return false;
  name_files(r, words);
  if (!check_mode(r, words, original)) return false;
  // Merge, link, /OVER, removal and in-place conversion read the file they
  // replace; a capture that names its own file learns it only from its first line.
  // A merge target is locked once its source is read (a pipe spooled), so
  // that no other run waits on a slow producer.
  if (r.same && (!asks(r.opt, Job::import) || !r.opt.pname) && !lock_replaced_file(r, r.source, r.source)) return false;
  if (!open_source(r)) return false;
  // A target word that names this run's own descriptors (/proc/self/fd/3)
  // may name the source now that it is open: it is never replaced so.
  if (r.two_words && !r.same && !r.to_stdout && (!asks(r.opt, Job::import) || !r.opt.pname) &&
      stream_reads(r.in, r.target))
    return stop(r, kMsgCannotOverwrite, r.target_shown);
  if (asks(r.opt, Job::add) && (r.opt.app_flags & APP_MERGE) != 0 && !r.same &&
      !lock_replaced_file(r, r.target, r.target_shown))
    return false;

  const Plan plan = plan_for(r.opt);
  bool ok = true;
  // clang-format off
  switch (plan.prepare) {
    case Job::import: ok = prepare_import(r); break;
    case Job::extract: ok = prepare_extract(r); break;
    case Job::remove: ok = run_removal(r); break;
    case Job::add: ok = prepare_add(r); break;
    case Job::translate: ok = prepare_translate(r, true); break;
  }
  // clang-format on
  if (!ok) return false;
  if (!plan.writes) return true;
  return open_output(r) && write_head(r, plan.head) && write_body(r, plan.body) && finish_output(r);
}

// The English line after a message, on standard error: the system's reason
// for a failed call, what stood where the header should be, where an
// invalid sequence was found. Worked out before the message upper-cases
// its argument, while the source is still open.
std::string explanation(Run& r) {
  const Failure& f = r.failure;
  // clang-format off
  switch (f.message) {
    case kMsgSyntax: return "Try 'kestrel --help' for more.";
    case kMsgBadHeader: return explain_bad_header(r.in, r.header_start, r.source);
    case kMsgBadSequence:
      return r.capture_failed ? explain_bad_capture(r.in, r.source) : explain_bad_utf8(r.in, r.opt.from_mode, r.source);
    default: break;
  }
  // clang-format on
  if (!r.note.empty()) return r.note;
  if (f.err == 0 && r.why != nullptr && f.arg != nullptr) return std::string("kestrel: ") + f.arg + ": " + r.why;
  if (f.err == 0) return std::string();
  const std::string reason = system_error_text(f.err);
  if (reason.empty()) return std::string();
  const std::string word = f.arg != nullptr && f.arg[0] != '\0' ? f.arg : "temporary file";
  return "kestrel: " + word + ": " + reason;
}

// Shows the run's failure (console or shell form) and its explanation.
void show_failure(Run& r) {
  const std::string note = r.shell == 0 ? explanation(r) : std::string();
  show_message(r.failure.message, r.failure.arg, r.shell);
  if (!note.empty()) note_write(note);
}

// Ends the process with the run's failure shown.
[[noreturn]] void end_with_failure(Run& r) {
  show_failure(r);
  process_exit(r.failure.message);
}

// What one job left behind goes before the next begins: its temporary
// file, its streams and its lock; and the codec starts afresh.
void end_job(Run& r) {
  output_discard(r.output, r.out);
  process_cleanup();
  unlock_file(r.lock);
  r.locked_word = nullptr;
  r.output.direct = false;
  g_decoder = DecoderState{};
  g_encoder = EncoderState{};
  g_capture = CaptureState{};
}

// Words copied so that one job's changes (a "-" turned "/", a message's
// upper-casing) never reach the next.
struct WordCopies {
  std::vector<std::string> text;
  std::vector<char*> original;
  std::vector<char*> words;
  explicit WordCopies(const std::vector<std::string>& list) : text(list) {
    for (std::string& w : text) original.push_back(w.data());
    words.assign(std::max<std::size_t>(original.size(), 4) + 1, nullptr);
    std::copy(original.begin(), original.end(), words.begin());
  }
};

// "--each FILE... [options]": the one-word job for every file in turn.
int run_each(int argc, char** argv) {
  std::vector<std::string> files, options;
  for (int i = 2; i < argc; ++i) (takes_file_word(argv[i]) ? files : options).push_back(argv[i]);

  // The option words are checked once, with the first file standing in,
  // before any file is touched: a refusal would be the same for each.
  std::vector<std::string> first{argv[0]};
  if (!files.empty()) first.push_back(files.front());
  first.insert(first.end(), options.begin(), options.end());
  WordCopies check(first);
  const std::unique_ptr<Run> checked = make_run();
  Run& c = *checked;
  const bool words_ok = read_command_line(c, check.words, check.original);
  if (c.shell == 0) print_banner(kVersion);
  if (!words_ok) end_with_failure(c);
  if (c.opt.pname) {
    static_cast<void>(stop(c, kMsgBadOption, option_word(check.original, "/PNAME")));
    end_with_failure(c);
  }
  // Standard input has no place to be converted in, and its result would
  // share standard output with the other files' messages.
  for (std::string& file : files) {
    if (file != "-") continue;
    static_cast<void>(stop(c, kMsgBadOption, file.data()));
    end_with_failure(c);
  }
  name_files(c, check.words);
  if (!check_mode(c, check.words, check.original)) end_with_failure(c);

  int first_failure = 0;
  for (const std::string& file : files) {
    std::vector<std::string> list{argv[0], file};
    list.insert(list.end(), options.begin(), options.end());
    WordCopies copies(list);
    const std::unique_ptr<Run> run = make_run();
    Run& r = *run;
    if (!run_job(r, copies.words, copies.original, false)) {
      // In shell mode only the first failure is handed back.
      if (r.shell == 0 || first_failure == 0) show_failure(r);
      if (first_failure == 0) first_failure = r.failure.message;
    }
    end_job(r);
  }
  return first_failure;
}

}  // namespace

int run_in_process(int argc, char** argv) {
  // The driver's own copy of the word list, with room for positions 0 to 3
  // and the null entry that ends it: position 2 is written even with one word.
  const std::vector<char*> original(argv, argv + argc);
  std::vector<char*> words(static_cast<std::size_t>(std::max(argc, 4)) + 1, nullptr);
  std::copy(argv, argv + argc, words.begin());

  const std::unique_ptr<Run> run = make_run();
  Run& r = *run;
  const bool done = run_job(r, words, original, true);
  if (!done) show_failure(r);
  end_job(r);
  return done ? 0 : r.failure.message;
}

int run(int argc, char** argv) {
  // Before any file is opened, so that no file of this run takes descriptor
  // 0, 1 or 2 (and a closed standard output is no name for the source).
  process_open_standard_descriptors();
  // Before any file is opened, so that no file of this run takes descriptor 3.
  shell_probe();
  platform_install_critical_handler();
  if (argc >= 2 && std::string_view(argv[1]) == "--each") return run_each(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "--info") return run_info(argc - 2, argv + 2);

  const int status = run_in_process(argc, argv);
  if (status != 0) process_exit(status);
  return 0;
}

}  // namespace kestrel
