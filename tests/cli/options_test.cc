#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/add.h"

namespace kestrel {
namespace {

// Values the parser must leave alone when no option sets them.
const char kUntouchedName[] = "<untouched>";
constexpr std::int16_t kUntouchedMode = -7;

// A command line as the process gets it: modifiable words, the program's
// name first and a null entry after the last word.
struct CommandLine {
  std::vector<std::vector<char>> buffers;
  std::vector<char*> argv;

  explicit CommandLine(const std::vector<std::string>& words) {
    buffers.emplace_back(std::vector<char>{'k', '\0'});
    for (const std::string& w : words) {
      std::vector<char> b(w.begin(), w.end());
      b.push_back('\0');
      buffers.push_back(std::move(b));
    }
    for (auto& b : buffers) argv.push_back(b.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }

  // True when p points into one of the words themselves (no copy).
  bool inside_a_word(const char* p) const {
    for (const auto& b : buffers) {
      if (p >= b.data() && p < b.data() + b.size()) return true;
    }
    return false;
  }

  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (int i = 1; i < argc(); ++i) out.emplace_back(argv[static_cast<std::size_t>(i)]);
    return out;
  }
};

struct Case {
  std::vector<std::string> words;
  std::uint16_t file_words = 0;
  const char* bad = nullptr;         // expected bad_word text, nullptr: none
  const char* var = kUntouchedName;  // nullptr: none
  std::int16_t from_mode = kUntouchedMode;
  std::uint16_t to_mode = 0;
  std::uint8_t app_flags = 0;
  // The rows (by their word in the table) whose flag or job must be set;
  // every other row's must be clear.
  std::vector<std::string> on = {};
  std::vector<std::string> list = {};  // argv[1..] afterwards; empty: not checked
};

// Every flag and job that a row of the table sets, set or cleared at once.
void set_every_row(Options& opt, bool value) {
  for (const OptionRow& row : kOptionTable) {
    if (row.job) opt.jobs = value ? opt.jobs | job_bit(*row.job) : opt.jobs & ~job_bit(*row.job);
    if (row.flag != nullptr) opt.*row.flag = value;
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += "[" + w + "]";
  return s.empty() ? "(no words)" : s;
}

void check(const Case& c) {
  SCOPED_TRACE(joined(c.words));
  CommandLine cl(c.words);
  // Start from garbage so that every field the parser must write is seen
  // to be written.
  Options opt;
  opt.bad_word = "garbage";
  opt.var_name = kUntouchedName;
  opt.file_words = 89;
  opt.from_mode = kUntouchedMode;
  opt.to_mode = 77;
  set_every_row(opt, true);
  opt.app_flags = 0xFF;

  const bool shell = parse_options(cl.argc(), cl.argv.data(), opt);

  bool shell_on = false;
  for (const std::string& w : c.on) shell_on = shell_on || w == "/SHELL";
  EXPECT_EQ(shell, shell_on);
  EXPECT_EQ(opt.file_words, c.file_words);
  if (c.bad == nullptr) {
    EXPECT_EQ(opt.bad_word, nullptr);
  } else {
    ASSERT_NE(opt.bad_word, nullptr);
    EXPECT_STREQ(opt.bad_word, c.bad);
    EXPECT_TRUE(cl.inside_a_word(opt.bad_word));
  }
  if (c.var == kUntouchedName) {
    EXPECT_EQ(opt.var_name, kUntouchedName);
  } else if (c.var == nullptr) {
    EXPECT_EQ(opt.var_name, nullptr);
  } else {
    ASSERT_NE(opt.var_name, nullptr);
    EXPECT_STREQ(opt.var_name, c.var);
    EXPECT_TRUE(cl.inside_a_word(opt.var_name));
  }
  EXPECT_EQ(opt.from_mode, c.from_mode);
  EXPECT_EQ(opt.to_mode, c.to_mode);
  EXPECT_EQ(opt.app_flags, c.app_flags);
  for (const OptionRow& row : kOptionTable) {
    if (!row.job && row.flag == nullptr) continue;
    // Rows that set the same thing ("/APP" and "/APP:") are on together.
    bool expected = false;
    for (const std::string& w : c.on) {
      const OptionRow& named = option_named(w.c_str());
      expected = expected || (named.job == row.job && named.flag == row.flag);
    }
    EXPECT_EQ(option_set(opt, row), expected) << row.word;
  }
  if (!c.list.empty()) {
    EXPECT_EQ(cl.list(), c.list);
  }
}

TEST(ParseOptions, EachOptionWord) {
  const std::vector<Case> cases = {
      {.words = {}},
      {.words = {"/APP"}, .var = nullptr, .on = {"/APP"}},
      {.words = {"/APP:Name"}, .var = "Name", .on = {"/APP"}},
      {.words = {"/APP:"}, .var = "", .on = {"/APP"}},
      {.words = {"/APP:a:b.c"}, .var = "a:b.c", .on = {"/APP"}},
      {.words = {"/APPDEL:Var"}, .var = "Var", .on = {"/APPDEL:"}},
      {.words = {"/APPDEL:"}, .var = "", .on = {"/APPDEL:"}},
      {.words = {"/CREATE"}},  // create alone leaves no bit behind
      {.words = {"/DREM"}, .on = {"/DREM"}},
      {.words = {"/EPP0:"}, .var = "", .from_mode = 3, .to_mode = 0, .on = {"/EPP"}},
      {.words = {"/EPP3:PRG"}, .var = "PRG", .from_mode = 3, .to_mode = 3, .on = {"/EPP"}},
      {.words = {"/EPP1::x"}, .var = ":x", .from_mode = 3, .to_mode = 1, .on = {"/EPP"}},
      {.words = {"/LINK"}, .app_flags = APP_LINK | APP_MERGE},
      {.words = {"/MERGE"}, .app_flags = APP_MERGE},
      {.words = {"/OVER"}, .on = {"/OVER"}},
      {.words = {"/PNAME"}, .on = {"/PNAME"}},
      {.words = {"/SHELL"}, .on = {"/SHELL"}},
      {.words = {"/T28:2"}, .to_mode = 2, .on = {"/T28:"}},
      {.words = {"/T48:3"}, .to_mode = 3},
      {.words = {"/UTF8"}, .on = {"/UTF8"}},
      {.words = {"/FROMUTF8"}, .on = {"/FROMUTF8"}},
  };
  for (const Case& c : cases) check(c);
  // A new row of the option table has its case here.
  for (const OptionRow& row : kOptionTable) {
    bool seen = false;
    for (const Case& c : cases)
      for (const std::string& w : c.words) seen = seen || option_row(w.c_str()) == &row;
    EXPECT_TRUE(seen) << row.word;
  }
}

TEST(ParseOptions, MinusAndLetterCase) {
  // clang-format off
  const std::vector<Case> cases = {
      {.words = {"-aPp:MyVar"}, .var = "MyVar", .on = {"/APP"}, .list = {"/aPp:MyVar"}},
      {.words = {"-app"}, .var = nullptr, .on = {"/APP"}, .list = {"/app"}},
      {.words = {"/appdel:x"}, .var = "x", .on = {"/APPDEL:"}},
      {.words = {"-cReAtE", "-LiNk"}, .app_flags = APP_LINK, .list = {"/cReAtE", "/LiNk"}},
      {.words = {"/drem", "/over", "/pname"}, .on = {"/DREM", "/OVER", "/PNAME"}},
      {.words = {"-epp2:v"}, .var = "v", .from_mode = 3, .to_mode = 2, .on = {"/EPP"}},
      {.words = {"/merge"}, .app_flags = APP_MERGE},
      {.words = {"-Shell"}, .on = {"/SHELL"}, .list = {"/Shell"}},
      {.words = {"/t28:1"}, .to_mode = 1, .on = {"/T28:"}},
      {.words = {"-t48:2"}, .to_mode = 2, .list = {"/t48:2"}},
      {.words = {"-Utf8", "/fromUtf8"}, .on = {"/UTF8", "/FROMUTF8"}, .list = {"/Utf8", "/fromUtf8"}},
      // A file name that begins with "-" turns into an option word.
      {.words = {"-file.txt"}, .bad = "/file.txt", .list = {"/file.txt"}},
      // Only the first character is rewritten.
      {.words = {"--APP"}, .bad = "/-APP", .list = {"/-APP"}},
      // Only ASCII letters fold: a fold by clearing bit 5 would take the
      // Ctrl-Z byte for ":" and match these.
      {.words = {"/APP\x1aX"}, .bad = "/APP\x1aX"},
      {.words = {"/T48\x1a" "2"}, .bad = "/T48\x1a" "2"},
      {.words = {"/EPP1\x1aX"}, .bad = "/EPP1\x1aX"},
  };
  // clang-format on
  for (const Case& c : cases) check(c);
}

TEST(ParseOptions, UnrecognisedWords) {
  const std::vector<Case> cases = {
      {.words = {"/"}, .bad = "/"},
      {.words = {"/AP"}, .bad = "/AP"},
      {.words = {"/APPX"}, .bad = "/APPX"},
      {.words = {"/APPDEL"}, .bad = "/APPDEL"},
      {.words = {"/CREATEX"}, .bad = "/CREATEX"},
      {.words = {"/DREM "}, .bad = "/DREM "},
      {.words = {"/LIN"}, .bad = "/LIN"},
      {.words = {"/SHELLX"}, .bad = "/SHELLX"},
      {.words = {"/T48"}, .bad = "/T48"},
      {.words = {"/T38:1"}, .bad = "/T38:1"},
      {.words = {"/EPP"}, .bad = "/EPP"},
      {.words = {"/EPP3"}, .bad = "/EPP3"},
      {.words = {"/EPP3X"}, .bad = "/EPP3X"},
      {.words = {"/EPP4:N"}, .bad = "/EPP4:N"},
      {.words = {"/EPP:N"}, .bad = "/EPP:N"},
      {.words = {"/UTF-8"}, .bad = "/UTF-8"},
      {.words = {"/UTF8:"}, .bad = "/UTF8:"},
      {.words = {"/FROMUTF"}, .bad = "/FROMUTF"},
      {.words = {"/FROM"}, .bad = "/FROM"},
      // The first unrecognised word is kept; recognised words still act.
      {.words = {"/X", "/OVER", "/Y"}, .bad = "/X", .on = {"/OVER"}},
      {.words = {"a", "b", "c"}, .file_words = 2, .bad = "c", .list = {"a", "b", "c"}},
      {.words = {"a", "b", "c", "/Y"}, .file_words = 2, .bad = "c"},
      {.words = {"a", "b", "/Y", "c"}, .file_words = 2, .bad = "/Y"},
      {.words = {"/EPP9:x", "a", "b", "c"}, .file_words = 2, .bad = "/EPP9:x"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ParseOptions, ModeNumbers) {
  const std::vector<Case> cases = {
      {.words = {"/T48:"}, .to_mode = 0},
      {.words = {"/T48:1"}, .to_mode = 1},
      {.words = {"/T48:+2"}, .to_mode = 2},
      {.words = {"/T48:-0"}, .to_mode = 0},
      {.words = {"/T48:-1"}, .to_mode = 65535},
      {.words = {"/T48:-3"}, .to_mode = 65533},
      {.words = {"/T48: \t 2"}, .to_mode = 2},
      {.words = {"/T48:\t-2"}, .to_mode = 65534},
      {.words = {"/T48:2 "}, .to_mode = 2},
      {.words = {"/T48:3x7"}, .to_mode = 3},
      {.words = {"/T48:x3"}, .to_mode = 0},
      {.words = {"/T48:+-1"}, .to_mode = 0},
      {.words = {"/T48:- 1"}, .to_mode = 0},
      {.words = {"/T48:0003"}, .to_mode = 3},
      {.words = {"/T48:4"}, .to_mode = 4},
      {.words = {"/T48:65535"}, .to_mode = 65535},
      {.words = {"/T48:65536"}, .to_mode = 0},
      {.words = {"/T48:65539"}, .to_mode = 3},
      {.words = {"/T48:-65535"}, .to_mode = 1},
      {.words = {"/T48:1000000000000000000003"}, .to_mode = 3},
      {.words = {"/T48:99999999999999999999999999"}, .to_mode = 65535},
      {.words = {"/T28:-1"}, .to_mode = 65535, .on = {"/T28:"}},
      {.words = {"/T28: 65539"}, .to_mode = 3, .on = {"/T28:"}},
      {.words = {"/T28:"}, .to_mode = 0, .on = {"/T28:"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(ParseOptions, OrderEffects) {
  const std::vector<Case> cases = {
      // The last of /EPP, /T28:, /T48: gives the mode.
      {.words = {"/EPP1:A", "/T48:2"}, .var = "A", .from_mode = 3, .to_mode = 2, .on = {"/EPP"}},
      {.words = {"/T48:2", "/EPP1:A"}, .var = "A", .from_mode = 3, .to_mode = 1, .on = {"/EPP"}},
      {.words = {"/T28:2", "/T48:0"}, .to_mode = 0, .on = {"/T28:"}},
      // The parser rejects nothing: the driver decides what /UTF8 does to a mode.
      {.words = {"/T48:9", "/UTF8", "/UTF8"}, .to_mode = 9, .on = {"/UTF8"}},
      // The last of the naming options gives the name; /APP resets it.
      {.words = {"/APP:N", "/APP"}, .var = nullptr, .on = {"/APP"}},
      {.words = {"/APP", "/APP:N"}, .var = "N", .on = {"/APP"}},
      {.words = {"/APPDEL:D", "/EPP2:E"}, .var = "E", .from_mode = 3, .to_mode = 2, .on = {"/APPDEL:", "/EPP"}},
      {.words = {"/EPP2:E", "/APPDEL:D"}, .var = "D", .from_mode = 3, .to_mode = 2, .on = {"/APPDEL:", "/EPP"}},
      // Link and merge replace each other; create cancels merge anywhere.
      {.words = {"/LINK", "/MERGE"}, .app_flags = APP_MERGE},
      {.words = {"/MERGE", "/LINK"}, .app_flags = APP_LINK | APP_MERGE},
      {.words = {"/CREATE", "/LINK"}, .app_flags = APP_LINK},
      {.words = {"/LINK", "/CREATE"}, .app_flags = APP_LINK},
      {.words = {"/CREATE", "/MERGE"}, .app_flags = 0},
      {.words = {"/MERGE", "/CREATE", "/CREATE"}, .app_flags = 0},
      {.words = {"/LINK", "/CREATE", "/MERGE"}, .app_flags = 0},
      // Flags are only ever set.
      {.words = {"/SHELL", "/OVER", "/SHELL", "/OVER"}, .on = {"/OVER", "/SHELL"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(ParseOptions, FileWordsMoveToFront) {
  // clang-format off
  const std::vector<Case> cases = {
      {.words = {"a.txt"}, .file_words = 1, .list = {"a.txt"}},
      {.words = {"a.txt", "b.txt"}, .file_words = 2, .list = {"a.txt", "b.txt"}},
      {.words = {""}, .file_words = 1, .list = {""}},
      // A lone "-" is standard input or output, a file word left as typed;
      // "-" before anything else still begins an option word.
      {.words = {"-"}, .file_words = 1, .list = {"-"}},
      {.words = {"a", "-", "-x"}, .file_words = 2, .bad = "/x", .list = {"a", "-", "/x"}},
      // Position 3 keeps what stood there; the driver names it in the
      // mode message.
      {.words = {"/T48:9", "a", "b"}, .file_words = 2, .to_mode = 9, .list = {"a", "b", "b"}},
      {.words = {"a", "/T48:9", "b"}, .file_words = 2, .to_mode = 9, .list = {"a", "b", "b"}},
      {.words = {"a", "b", "/T48:9"}, .file_words = 2, .to_mode = 9, .list = {"a", "b", "/T48:9"}},
      {.words = {"/OVER", "a", "-drem", "b", "/PNAME"},
       .file_words = 2, .on = {"/DREM", "/OVER", "/PNAME"},
       .list = {"a", "b", "/drem", "b", "/PNAME"}},
      {.words = {"/SHELL", "/OVER", "only"}, .file_words = 1, .on = {"/OVER", "/SHELL"},
       .list = {"only", "/OVER", "only"}},
  };
  // clang-format on
  for (const Case& c : cases) check(c);
}

TEST(ParseOptions, NamesPointIntoTheWords) {
  CommandLine cl({"/APP:Name", "/APPDEL:Del", "/EPP2:Ex", "/Nope"});
  char* app_word = cl.argv[1];
  char* del_word = cl.argv[2];
  char* epp_word = cl.argv[3];
  char* bad_word = cl.argv[4];
  Options opt;
  ASSERT_EQ(parse_options(2, cl.argv.data(), opt), 0);
  EXPECT_EQ(opt.var_name, app_word + 5);
  ASSERT_EQ(parse_options(3, cl.argv.data(), opt), 0);
  EXPECT_EQ(opt.var_name, del_word + 8);
  ASSERT_EQ(parse_options(5, cl.argv.data(), opt), 0);
  EXPECT_EQ(opt.var_name, epp_word + 6);
  EXPECT_EQ(opt.bad_word, bad_word);
}

}  // namespace
}  // namespace kestrel
