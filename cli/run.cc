#include "cli/run.h"

#include "cli/explain.h"
#include "cli/info.h"
#include "cli/messages.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "platform/notes.h"
#include "platform/process.h"

namespace kestrel::cli {
namespace {

// The line after message 3: a first line that is a name may be an HP 28
// capture's.
std::string bad_header_line(Run& r) {
  FileInfo info;
  if (r.header_start == 0 && describe_file(r.in, info) && info.kind == FileKind::capture)
    return std::string("kestrel: ") + r.source + ": no transfer header; if it is an HP 28 capture: /T28:n";
  return explain_bad_header(r.in, r.header_start, r.source);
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
    case kMsgBadHeader: return bad_header_line(r);
    case kMsgBadSequence:
      return r.capture_failed ? explain_bad_capture(r.in, r.source) : explain_bad_utf8(r.in, r.opt.from_mode, r.source);
    default: break;
  }
  // clang-format on
  if (!f.reason.empty()) return f.reason;
  if (f.error == 0) return std::string();
  const std::string reason = system_error_text(f.error);
  if (reason.empty()) return std::string();
  const std::string word = f.message == kMsgNoTemporary ? "temporary file" : reason_word(f.argument);
  return "kestrel: " + word + ": " + reason;
}

}  // namespace

std::unique_ptr<Run> make_run() { return std::make_unique<Run>(); }

[[nodiscard]] bool stop(Run& r, int message, char* arg, int error) {
  if (r.failure.message == 0) r.failure = Failure{message, arg, error, std::string()};
  return false;
}

[[nodiscard]] bool stop_sys(Run& r, int message, char* arg) { return stop(r, message, arg, last_system_error()); }

[[nodiscard]] bool refuse(Run& r, int message, char* arg, std::string_view word, std::string_view why) {
  if (r.failure.message == 0)
    r.failure = Failure{message, arg, 0, "kestrel: " + std::string(word) + ": " + std::string(why)};
  return false;
}

[[nodiscard]] bool refuse(Run& r, int message, char* arg, const char* why) {
  if (why == nullptr || arg == nullptr) return stop(r, message, arg);
  return refuse(r, message, arg, reason_word(arg), why);
}

void show_failure(Run& r) {
  const std::string note = r.shell ? std::string() : explanation(r);
  show_message(r.failure.message, r.failure.argument, r.shell);
  if (!note.empty()) note_write(note);
}

[[noreturn]] void end_with_failure(Run& r) {
  show_failure(r);
  process_exit(r.failure.message);
}

void end_job(Run& r) {
  output_discard(r.output, r.out);
  process_cleanup();
  unlock_file(r.lock);
  r.locked_word = nullptr;
  r.output.direct = false;
}

}  // namespace kestrel::cli
