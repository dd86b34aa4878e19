#include "cli/driver.h"

#include "cli/command_line.h"
#include "cli/each.h"
#include "cli/explain.h"
#include "cli/info.h"
#include "cli/jobs.h"
#include "cli/messages.h"
#include "cli/source.h"
#include "cli/target.h"
#include "cli/transfer.h"
#include "platform/critical.h"
#include "platform/notes.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kestrel {
namespace cli {
namespace {

// What a job that succeeded says about what it did besides the asked.
void note_done_job(const Run& r, const std::vector<char*>& original) {
  if (r.replaced_variables > 0 && !r.shell)
    note_write(std::string("kestrel: ") + r.target_shown + ": replaced an APP file of " +
               variables_text(r.replaced_variables) + "; /MERGE adds to it instead");
  if (r.unused_target != nullptr && !r.shell && r.memory_out == nullptr)
    note_write(std::string("kestrel: ") + r.unused_target + ": not used; /PNAME writes to the capture's name, " +
               r.pname_shown);
  if (r.utf8_in_place) note_utf8_in_place(r.source, r.opt.from_mode, typed_words(r, original));
}

}  // namespace

bool run_job(Run& r, std::vector<char*>& words, const std::vector<char*>& original, bool banner) {
  r.shell = parse_words(r, words, original);
  take_standard_output_target(r, words);
  if (banner && !r.shell && (!r.to_stdout || r.target_fd >= 0)) print_banner(kVersion);
  if (!check_words(r, original) || !check_forms(r, original)) return false;
  name_files(r, words);
  if (!settle_mode(r, words, original)) return false;
  // Merge, link, /OVER, removal and in-place conversion read the file they
  // replace; a capture that names its own file learns it only from its first line.
  // A merge target is locked once its source is read (a pipe spooled), so
  // that no other run waits on a slow producer.
  if (r.same && (!asks(r.opt, Job::import) || !r.opt.pname)) {
    if (!check_descriptor_has_name(r)) return false;
    lock_replaced_file(r, r.source, r.source);
  }
  if (!open_source(r)) return false;
  // A target word that names this run's own descriptors (/proc/self/fd/3)
  // may name the source now that it is open: it is never replaced so.
  if (r.two_words && !r.same && !r.to_stdout && (!asks(r.opt, Job::import) || !r.opt.pname) &&
      stream_reads_path(r.in, r.target))
    return stop(r, kMsgCannotOverwrite, r.target_shown);
  if (asks(r.opt, Job::add) && (r.opt.app_flags & APP_MERGE) != 0 && !r.same)
    lock_replaced_file(r, r.target, r.target_shown);

  const JobPlan plan = plan_for(r.opt);
  if (!plan.prepare->prepare(r)) return false;
  if (plan.head == nullptr) return true;
  if (!open_output(r) || !plan.head->head(r) || !plan.body->body(r) || !finish_output(r)) return false;
  note_done_job(r, original);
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

bool plain_file_name(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == '/' || c == '\\') return false;
  }
  return true;
}

int run_in_memory(const std::vector<std::string>& words, MemoryFile& in, MemoryFile& out) {
  std::vector<std::string> list{words.at(0), words.at(1), "-"};
  list.insert(list.end(), words.begin() + 2, words.end());
  cli::WordCopies copies(list);
  const std::unique_ptr<cli::Run> run = cli::make_run();
  cli::Run& r = *run;
  r.memory_in = &in;
  r.memory_out = &out;
  const bool done = cli::run_job(r, copies.words, copies.original, false);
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
  if (argc >= 2 && is_transfer_command(argv[1])) return run_transfer(argc, argv);

  return run_in_process(argc, argv);
}

}  // namespace kestrel
