// The command line: arbitrary argument lists (the input split on NUL bytes)
// through parse_options.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/add.h"
#include "check.h"
#include "cli/options.h"

namespace {

constexpr std::size_t kMaxWords = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  std::vector<std::string> typed;  // the words as typed
  typed.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (typed.size() == kMaxWords) break;
      typed.emplace_back();
    } else {
      typed.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) typed.clear();

  // The words as the program receives them, each in its own buffer, and
  // room for positions 0 to 3 and the null entry, as the driver gives.
  const int argc = static_cast<int>(typed.size()) + 1;
  std::vector<std::vector<char>> buffers;
  buffers.emplace_back(std::begin("kestrel"), std::end("kestrel"));
  for (const std::string& w : typed) {
    buffers.emplace_back(w.begin(), w.end());
    buffers.back().push_back('\0');
  }
  std::vector<char*> argv(static_cast<std::size_t>(argc < 4 ? 4 : argc) + 1, nullptr);
  std::vector<char*> word(static_cast<std::size_t>(argc), nullptr);
  for (int i = 0; i < argc; ++i)
    argv[static_cast<std::size_t>(i)] = word[static_cast<std::size_t>(i)] = buffers[static_cast<std::size_t>(i)].data();

  Options opt;
  const bool shell = parse_options(argc, argv.data(), opt);

  FUZZ_CHECK(shell == opt.shell);
  FUZZ_CHECK(opt.file_words <= 2);
  FUZZ_CHECK((opt.app_flags & ~0x13) == 0);
  FUZZ_CHECK(!((opt.app_flags & APP_MERGE) != 0 && (opt.app_flags & APP_CREATE) != 0));
  FUZZ_CHECK(!asks(opt, Job::translate));
  // What the options set is what the rows of the words given set: a flag or
  // job is on exactly when a word matched a row that sets it.
  for (const OptionRow& row : kOptionTable) {
    bool given = false;
    for (int i = 1; i < argc; ++i) {
      const OptionRow* r = option_row(word[static_cast<std::size_t>(i)]);
      given = given || (r != nullptr && r->job == row.job && r->flag == row.flag);
    }
    if (row.job || row.flag != nullptr) FUZZ_CHECK(option_set(opt, row) == given);
  }

  // Which word (1..argc-1) holds a pointer; 0 for none.
  auto word_of = [&](const char* p, bool start_only) -> int {
    for (int i = 1; i < argc; ++i) {
      const char* w = word[static_cast<std::size_t>(i)];
      if (start_only ? p == w : (p >= w && p <= w + std::strlen(w))) return i;
    }
    return 0;
  };
  FUZZ_CHECK(opt.bad_word == nullptr || word_of(opt.bad_word, true) != 0);
  FUZZ_CHECK(opt.var_name == nullptr || word_of(opt.var_name, false) != 0);

  // Only a leading "-" is ever rewritten, and always to "/"; a lone "-"
  // (standard input or output) stays as it is.
  for (int i = 1; i < argc; ++i) {
    const std::string& t = typed[static_cast<std::size_t>(i - 1)];
    const char* w = word[static_cast<std::size_t>(i)];
    FUZZ_CHECK(std::strlen(w) == std::strlen(t.c_str()));
    if (t.size() > 1 && t[0] == '-') {
      FUZZ_CHECK(w[0] == '/');
      FUZZ_CHECK(std::strcmp(w + 1, t.c_str() + 1) == 0);
    } else {
      FUZZ_CHECK(std::strcmp(w, t.c_str()) == 0);
    }
  }

  // Positions 1 and 2 hold the file words, in the order they were typed:
  // never a word typed with "-" but "-" alone, and one typed with "/" only
  // when it is a path (it holds a second "/").
  int last = 0;
  for (int k = 1; k <= opt.file_words; ++k) {
    const int i = word_of(argv[static_cast<std::size_t>(k)], true);
    FUZZ_CHECK(i > last);
    last = i;
    const std::string& t = typed[static_cast<std::size_t>(i - 1)];
    FUZZ_CHECK(t.empty() || t[0] != '-' || t == "-");
    FUZZ_CHECK(t.empty() || t[0] != '/' || t.find('/', 1) != std::string::npos);
  }
  // Every word that cannot be an option is a file word, and a third one is
  // an unrecognised word.
  int plain = 0;
  for (const std::string& t : typed) plain += (t.empty() || t == "-" || (t[0] != '/' && t[0] != '-')) ? 1 : 0;
  FUZZ_CHECK(opt.file_words >= (plain < 2 ? plain : 2));
  if (plain > 2) FUZZ_CHECK(opt.bad_word != nullptr);
  // Positions past 2 are never touched.
  for (int i = 3; i < argc; ++i) FUZZ_CHECK(argv[static_cast<std::size_t>(i)] == word[static_cast<std::size_t>(i)]);
  return 0;
}
