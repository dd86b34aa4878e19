// The bash completion and the manual page name exactly the option words of
// the option table, and the usage text lays each row out in its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/usage.h"
#include "codec/modes.h"

namespace kestrel {
namespace {

// KESTREL_SOURCE_DIR has to be defined by the build. A file that cannot be opened gives an empty
// string and no error here; the tests then fail because they find no list or compare an empty one
// with the table.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorting makes the comparisons independent of order but keeps duplicates, so a word that is
// listed twice still fails.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What a user completes to: the row's word, with each mode digit where one
// follows ("/T48:0", "/EPP0:").
std::vector<std::string> completed_words(const OptionRow& row) {
  // A row that takes a name is offered as it stands, colon included ("/APP:"), since the name
  // itself can't be completed.
  if (row.form == OptionForm::whole || row.form == OptionForm::name) return {row.word};
  std::vector<std::string> out;
  // The digit is made by adding to '0', which holds only while there are at most ten modes.
  for (int mode = 0; mode < kModeCount; ++mode) {
    const char d = static_cast<char>('0' + mode);
    out.push_back(std::string(row.word) + d + (row.form == OptionForm::digit_name ? ":" : ""));
  }
  return out;
}

// Compares addresses, not text, so a row hidden by another with the same beginning is noticed:
// "/APP", "/APP:X" and "/APPDEL:X" must each lead to their own row.
TEST(OptionTable, EachRowsOwnWordsReachIt) {
  for (const OptionRow& row : kOptionTable) {
    for (std::string w : completed_words(row)) {
      // Stands for a name, or for text after a mode digit, as in "/EPP1:X" and "/T48:0X". Words of
      // the whole form must match to their end and get nothing added.
      if (row.form != OptionForm::whole) w += "X";
      EXPECT_EQ(option_row(w.c_str()), &row) << w;
    }
  }
}

TEST(OptionTable, CompletionOffersEveryWord) {
  const std::string script = source_file("doc/completion.bash");
  const std::string start = "local options='";
  const std::size_t at = script.find(start);
  // The test has to stop here, as npos would otherwise enter the position arithmetic below.
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = script.find('\'', at + start.size());
  ASSERT_NE(end, std::string::npos);
  std::istringstream list(script.substr(at + start.size(), end - at - start.size()));
  std::vector<std::string> offered;
  for (std::string w; list >> w;) offered.push_back(w);

  std::vector<std::string> table;
  for (const OptionRow& row : kOptionTable) {
    for (const std::string& w : completed_words(row)) table.push_back(w);
  }
  EXPECT_EQ(sorted(offered), sorted(table));
}

// ".BI /EPP n : name" after a ".TP" of the OPTIONS section is "/EPPn:name".
TEST(OptionTable, ManualPageDescribesEveryWord) {
  std::istringstream page(source_file("doc/kestrel.1"));
  std::vector<std::string> described;
  // Both hold state between lines: whether the current section is OPTIONS, and whether the line
  // just before was ".TP".
  bool in_options = false, after_tp = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (after_tp && line.rfind(".B", 0) == 0) {
      // The macro name is read off first. The remaining words are joined without blanks because
      // .BI prints its arguments that way.
      std::istringstream words(line);
      std::string macro, w, joined;
      words >> macro;
      while (words >> w) joined += w;
      // Tagged words without a leading slash have no row in the option table and are passed over.
      if (joined.rfind("/", 0) == 0) described.push_back(joined);
    }
    after_tp = line == ".TP";
  }
  std::vector<std::string> table;
  for (const OptionRow& row : kOptionTable) table.emplace_back(option_synopsis(row));
  EXPECT_EQ(sorted(described), sorted(table));
}

// The README's table of options: a row "| `synopsis` | ..." for each row of
// the option table, and no other.
TEST(OptionTable, ReadmeTableListsEveryWord) {
  std::istringstream readme(source_file("README.md"));
  std::string line;
  // If the heading is missing, this reads to the end of the file; the later reads then fail too,
  // and the empty list differs from the table.
  while (std::getline(readme, line) && line.rfind("| Option |", 0) != 0) {
  }
  std::getline(readme, line);  // the separator
  std::vector<std::string> listed;
  // The prefix is 3 characters long. In "| `/T48:n` |" the closing backtick is at index 9, so 9 -
  // 3 = 6 characters are taken. The first line of another shape ends the table.
  while (std::getline(readme, line) && line.rfind("| `", 0) == 0)
    listed.push_back(line.substr(3, line.find('`', 3) - 3));
  std::vector<std::string> table;
  for (const OptionRow& row : kOptionTable) table.emplace_back(option_synopsis(row));
  EXPECT_EQ(sorted(listed), sorted(table));
}

// The page offers every translation mode and no other.
TEST(OptionTable, PageOffersEveryMode) {
  const std::string page = source_file("web/page.html");
  const std::size_t at = page.find("<select id=\"mode\">");
  ASSERT_NE(at, std::string::npos);
  // Cut down to this one element, so that values of other lists on the page are not taken for
  // modes.
  const std::string select = page.substr(at, page.find("</select>", at) - at);
  std::vector<std::string> offered;
  for (std::size_t v = select.find("value=\""); v != std::string::npos; v = select.find("value=\"", v + 1))
    offered.push_back(select.substr(v + 7, select.find('"', v + 7) - v - 7));
  std::vector<std::string> modes;
  for (int m = 0; m < kModeCount; ++m) modes.push_back(std::to_string(m));
  // Not sorted, unlike the other lists: the page must offer the modes in ascending order.
  EXPECT_EQ(offered, modes);
}

TEST(OptionTable, UsageLinesInTheirColumn) {
  const std::string usage = usage_text();
  // Descriptions begin after 16 characters, and continuation lines are indented by as many:
  // "/APPDEL:name" has 2 spaces before it and 2 after, "/T48:n" 2 and 8.
  const char* const lines[] = {
      "\n  /T48:n        write a transfer file in translation mode n (0 to 3)\n",
      "\n  /APP          write an APP file holding the source as a variable named\n"
      "                like the source word\n",
      "\n  /APPDEL:name  remove every entry of a variable from an APP file\n",
      "\n  /EPPn:name    extract a variable as a transfer file in mode n\n",
      "\n  /FROMUTF8     read the source as UTF-8 text that an editor wrote; also\n"
      "                with /APP and /APP:name\n",
  };
  for (const char* l : lines) EXPECT_NE(usage.find(l), std::string::npos) << l;
  // The line break before and the space after each synopsis keep "/APP" from being found in the
  // line of "/APP:name".
  for (const OptionRow& row : kOptionTable) {
    EXPECT_NE(usage.find(std::string("\n  ") + option_synopsis(row) + " "), std::string::npos) << row.word;
  }
}

}  // namespace
}  // namespace kestrel
