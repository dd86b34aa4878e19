#include "cli/driver.h"

#include "app/extract.h"
#include "cli/command_line.h"
#include "cli/each.h"
#include "cli/explain.h"
#include "cli/info.h"
#include "cli/jobs.h"
#include "cli/messages.h"
#include "cli/source.h"
#include "cli/target.h"
#include "codec/transcode.h"
#include "codec/utf8.h"
#include "platform/critical.h"
#include "platform/notes.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kestrel {
namespace cli {
namespace {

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

}  // namespace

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
  if (r.same && (!asks(r.opt, Job::import) || !r.opt.pname)) lock_replaced_file(r, r.source, r.source);
  if (!open_source(r)) return false;
  // A target word that names this run's own descriptors (/proc/self/fd/3)
  // may name the source now that it is open: it is never replaced so.
  if (r.two_words && !r.same && !r.to_stdout && (!asks(r.opt, Job::import) || !r.opt.pname) &&
      stream_reads(r.in, r.target))
    return stop(r, kMsgCannotOverwrite, r.target_shown);
  if (asks(r.opt, Job::add) && (r.opt.app_flags & APP_MERGE) != 0 && !r.same)
    lock_replaced_file(r, r.target, r.target_shown);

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
  if (!open_output(r) || !write_head(r, plan.head) || !write_body(r, plan.body) || !finish_output(r)) return false;
  if (r.replaced_variables > 0 && r.shell == 0)
    note_write(std::string("kestrel: ") + r.target_shown + ": replaced an APP file of " +
               variables_text(r.replaced_variables) + "; /MERGE adds to it instead");
  if (r.utf8_in_place) note_utf8_in_place(r.source, r.opt.from_mode, typed_words(r, original));
  return true;
}

}  // namespace cli

int run_in_process(int argc, char** argv) {
  // The driver's own copy of the word list, with room for positions 0 to 3
  // and the null entry that ends it: position 2 is written even with one word.
  const std::vector<char*> original(argv, argv + argc);
  std::vector<char*> words(static_cast<std::size_t>(std::max(argc, 4)) + 1, nullptr);
  std::copy(argv, argv + argc, words.begin());

  const std::unique_ptr<cli::Run> run = cli::make_run();
  cli::Run& r = *run;
  const bool done = cli::run_job(r, words, original, true);
  if (!done) cli::show_failure(r);
  cli::end_job(r);
  return done ? 0 : r.failure.message;
}

int run(int argc, char** argv) {
  // Before any file is opened, so that no file of this run takes descriptor
  // 0, 1 or 2 (and a closed standard output is no name for the source).
  process_open_standard_descriptors();
  // Before any file is opened, so that no file of this run takes descriptor 3.
  shell_probe();
  platform_install_critical_handler();
  if (argc >= 2 && std::string_view(argv[1]) == "--each") return cli::run_each(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "--info") {
    if (argc > 2) return run_info(argc - 2, argv + 2);
    // Nothing to look at, as a run without a file word.
    note_write("Usage: kestrel --info file...");
    note_write("Try 'kestrel --help' for more.");
    return kMsgSyntax;
  }

  const int status = run_in_process(argc, argv);
  if (status != 0) process_exit(status);
  return 0;
}

}  // namespace kestrel
