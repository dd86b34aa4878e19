#include "cli/each.h"

#include <utility>

#include "cli/command_line.h"
#include "cli/each.h"
#include "cli/messages.h"
#include "platform/process.h"
#include "platform/standard_output.h"

namespace kestrel::cli {

int run_each(int argc, char** argv) {
  std::vector<std::string> files, options;
  for (int i = 2; i < argc; ++i) {
    if (!takes_file_word(argv[i])) {
      options.push_back(argv[i]);
      continue;
    }
    for (std::string& file : expand_file_word(argv[i])) files.push_back(std::move(file));
  }

  // The option words are checked once, with the first file standing in,
  // before any file is touched: a refusal would be the same for each.
  std::vector<std::string> first{argv[0]};
  if (!files.empty()) first.push_back(files.front());
  first.insert(first.end(), options.begin(), options.end());
  WordCopies check(first);
  const std::unique_ptr<Run> checked = make_run();
  Run& c = *checked;
  const bool words_ok = read_command_line(c, check.words, check.original);
  if (!c.shell) print_banner(kVersion);
  if (!words_ok) end_with_failure(c);
  if (c.opt.pname) {
    static_cast<void>(stop(c, kMsgBadOption, option_word(check.original, &Options::pname)));
    end_with_failure(c);
  }
  // Standard input, or another of the caller's descriptors (/dev/stdout,
  // /dev/fd/4), has no name to be converted in, and its result would share
  // a stream with the other files' messages or results.
  for (std::string& file : files) {
    if (file != "-" && named_descriptor(file.c_str()) < 0) continue;
    static_cast<void>(stop(c, kMsgBadOption, file.data()));
    end_with_failure(c);
  }
  name_files(c, check.words);
  if (!settle_mode(c, check.words, check.original)) end_with_failure(c);

  int first_failure = 0;
  for (const std::string& file : files) {
    std::vector<std::string> list{argv[0], file};
    list.insert(list.end(), options.begin(), options.end());
    WordCopies copies(list);
    const std::unique_ptr<Run> run = make_run();
    Run& r = *run;
    if (!run_job(r, copies.words, copies.original, false)) {
      // In shell mode only the first failure is handed back.
      if (!r.shell || first_failure == 0) show_failure(r);
      if (first_failure == 0) first_failure = r.failure.message;
    }
    end_job(r);
  }
  return first_failure;
}

}  // namespace kestrel::cli
