#include "cli/command_line.h"

#include <cstring>

#include "app/names.h"
#include "cli/jobs.h"
#include "cli/messages.h"
#include "cli/same_file.h"
#include "codec/modes.h"
#include "platform/process.h"
#include "platform/standard_output.h"

namespace kestrel::cli {
namespace {

// The command word that holds `text` (a pointer into one of the words).
char* word_holding(const std::vector<char*>& words, const char* text) {
  for (char* w : words) {
    if (w != nullptr && text >= w && text <= w + std::strlen(w)) return w;
  }
  return const_cast<char*>(text);
}

// The word of the command line that `word` is, as the user typed it.
std::string as_typed(const Run& r, const std::vector<char*>& original, const char* word) {
  for (std::size_t i = 0; i < original.size() && i < r.typed_firsts.size(); ++i)
    if (original[i] == word && word[0] != '\0') return r.typed_firsts[i] + std::string(word + 1);
  return word;
}

// A lone "-" as the only file word reads standard input and writes
// standard output: a filter. So does one file word for a job whose result
// never takes the place of its source.
bool lone_dash(const Run& r, const std::vector<char*>& words) {
  return r.opt.file_words == 1 && (is_dash(words[1]) || !asked_jobs_accept(r.opt, &JobSteps::in_place));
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

}  // namespace

bool parse_words(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
  r.typed_firsts.clear();
  for (const char* w : original) r.typed_firsts += w[0];
  return parse_options(static_cast<int>(original.size()), words.data(), r.opt);
}

bool is_dash(const char* word) { return word != nullptr && word[0] == '-' && word[1] == '\0'; }

bool check_words(Run& r, const std::vector<char*>& original) {
  if (r.opt.file_words == 0) return stop(r, kMsgSyntax, r.empty);
  if (r.opt.bad_word != nullptr) {
    const std::string typed = as_typed(r, original, r.opt.bad_word);
    std::string why = "no such option; kestrel --help lists them";
    if (typed[0] == '-' && path_kind(typed.c_str()) != PathKind::none) why = "to name the file, write ./" + typed;
    // A word that is no option at all is a file word too many.
    if (typed[0] != '-' && typed[0] != '/')
      why = "a third file word; a run takes a source and a target, --each many files";
    return refuse(r, kMsgBadOption, const_cast<char*>(r.opt.bad_word), typed, why);
  }
  const std::optional<JobPair> clash = jobs_that_clash(r.opt);
  if (!clash) return true;
  // The message names the later of the words that ask for the two.
  std::size_t at = 0;
  for (std::size_t i = 1; i < original.size(); ++i) {
    const OptionRow* row = option_row(original[i]);
    if (row != nullptr && (row->job == clash->first || row->job == clash->second)) at = i;
  }
  return stop(r, kMsgBadOption, original[at]);
}

void take_standard_output_target(Run& r, const std::vector<char*>& words) {
  // The descriptors the words name are looked up before the run opens a
  // file of its own on some number.
  r.source_fd = r.opt.file_words >= 1 && !is_dash(words[1]) ? named_descriptor(words[1]) : -1;
  if (r.memory_out != nullptr) {
    // As standard output is taken: nothing there to merge, no file to replace.
    r.to_stdout = true;
    r.stdout_taken = true;
    r.output.direct = true;
    stream_open_memory(r.out, *r.memory_out, true, true);
    r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
    return;
  }
  if (asks(r.opt, Job::import) && r.opt.pname) return;
  const bool dash = lone_dash(r, words) || (r.opt.file_words == 2 && is_dash(words[2]));
  const int named = r.opt.file_words == 2 && !dash ? named_descriptor(words[2]) : -1;
  const auto take = [&r] {
    r.to_stdout = true;
    r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
  };
  if ((process_standard_output_closed() && dash) || process_standard_descriptor_closed(named)) {
    // A descriptor found closed holds the null device only so that no file
    // of the run takes it: a result sent there would be lost, so the output
    // is refused.
    take();
    r.stdout_closed = true;
    r.closed_fd = dash ? 1 : named;
    return;
  }
  if (!process_standard_output_closed() && (dash || (r.opt.file_words == 2 && names_standard_output(words[2])))) {
    take();
    r.stdout_taken = take_standard_output(r.output, r.out) == OutputOpen::opened;
    return;
  }
  // Another descriptor of the caller's (/dev/stderr, /dev/fd/4) is written
  // through as standard output is, never replaced; descriptor 1 on a device
  // that is no console is written as any device.
  if (named < 0 || named == 1) return;
  take();
  r.target_fd = named;
  r.stdout_taken = take_descriptor_output(r.output, r.out, named) == OutputOpen::opened;
}

char* option_word(const std::vector<char*>& original, bool Options::*flag) {
  return word_for_option(static_cast<int>(original.size()), original.data(), option_with_flag(flag));
}

bool check_forms(Run& r, const std::vector<char*>& original) {
  const Options& o = r.opt;
  if (o.utf8 && !asked_jobs_accept(o, &JobSteps::utf8_output))
    return stop(r, kMsgBadOption, option_word(original, &Options::utf8));
  if (o.from_utf8 && !asked_jobs_accept(o, &JobSteps::utf8_source))
    return stop(r, kMsgBadOption, option_word(original, &Options::from_utf8));
  if (o.utf8) r.output_form = CharForm::utf8;
  if (o.from_utf8) r.source_form = CharForm::utf8;
  return true;
}

void name_files(Run& r, std::vector<char*>& words) {
  r.source = words[1];
  r.two_words = r.opt.file_words == 2 || lone_dash(r, words);
  if (r.opt.file_words != 2) words[2] = r.source;
  r.target = words[2];
  r.target_shown = r.target;
  r.same = !r.to_stdout && (!r.two_words || same_file(r.source, r.target));
}

bool read_command_line(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
  r.shell = parse_words(r, words, original);
  return check_words(r, original) && check_forms(r, original);
}

bool settle_mode(Run& r, std::vector<char*>& words, const std::vector<char*>& original) {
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
    return refuse(r, kMsgBadMode, words[3], as_typed(r, original, holder), "translation modes are " KESTREL_MODE_RANGE);
  }
  r.var_name = const_cast<char*>(r.opt.var_name);
  return true;
}

std::vector<std::string> typed_words(const Run& r, const std::vector<char*>& original) {
  std::vector<std::string> typed;
  for (std::size_t i = 1; i < original.size(); ++i) typed.push_back(as_typed(r, original, original[i]));
  return typed;
}

}  // namespace kestrel::cli
