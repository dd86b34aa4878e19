// "--each": the one-file job for every file in turn.
#pragma once

#include "cli/run.h"

namespace kestrel::cli {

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
// Returns the first failure's message number, 0 when every file was done.
int run_each(int argc, char** argv);

}  // namespace kestrel::cli
