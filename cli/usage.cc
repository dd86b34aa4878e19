/*
 * Builds the help text and answers a run whose one word asks for it or for the version. The fixed
 * parts are string literals, while the option rows are read from kOptionTable, so a row added
 * there appears in the help without a change here. usage_text joins the pieces in the order they
 * are shown, and answer_help_or_version prints the result and tells its caller whether it
 * answered. No state is kept between calls.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "cli/messages.h"
#include "cli/options.h"
#include "codec/modes.h"
#include "platform/console.h"
#include "platform/process.h"

namespace kestrel {

namespace {

// KESTREL_MODE_RANGE has to expand to a string literal, since it is joined to its neighbours at
// compile time. The text ends in a colon because the system's example lines follow it directly.
constexpr std::string_view kUsageHead =
    "Usage: kestrel quelldatei [zieldatei] [optionen]\n"
    "       kestrel --each file... [optionen]\n"
    "       kestrel --info file...\n"
    "       kestrel --send --port dev file... [optionen]\n"
    "       kestrel --get --port dev name... [optionen]\n"
    "       kestrel --serve --port dev [--dir dir] [optionen]\n"
    "       kestrel --finish | --list --port dev\n"
    "       kestrel --help | -h | /?\n"
    "       kestrel --version\n"
    "\n"
    "Converts HP 48 transfer files between the translation modes " KESTREL_MODE_RANGE
    ", keeps\n"
    "HP 48 APP files and imports HP 28 printer captures. quelldatei is the\n"
    "source file, zieldatei the target file; with one file word that file is\n"
    "converted in place (without /T48:n or another job option: to mode 0).\n"
    "Options begin with / or - and may be written in any letter case.\n"
    "The file word - is standard input as the source and standard output as\n"
    "the target; alone it is both:\n";

// The defaults and limits here are typed by hand: 9600, check 3, packet 10 to 94 and the 5 seconds
// repeat what cli/transfer.h says, so a change there needs one here too. The blank line at the end
// sets the option rows apart.
constexpr std::string_view kUsageBody =
    "  --info file...\n"
    "                what each file is: mode, angle, variables; changes nothing\n"
    "\n"
    "To and from a calculator on a serial port (Kermit, as the HP 48 and the\n"
    "HP 49 and 50 speak it), converting each file on the way with the option\n"
    "words below:\n"
    "  --send file...\n"
    "                send each file under its own name (the calculator in\n"
    "                SERVER, or RECV); --as name sends one file as name\n"
    "  --get name...\n"
    "                ask the calculator's SERVER for each name; kept here\n"
    "  --serve       answer a calculator's SEND and KGET from its keyboard;\n"
    "                files go to and come from --dir dir (the current one);\n"
    "                its FINISH ends the run, and so does Ctrl-C\n"
    "  --finish      make the calculator leave server mode\n"
    "  --list        show the calculator's variables\n"
    "  --port dev    the serial port; without it KESTREL_PORT names it\n"
    "  --baud n      the speed, 9600 unless given (the calculator's own)\n"
    "  --check n     the block check, 1, 2 or 3 (3, the CRC)\n"
    "  --packet n    the longest packet to receive, 10 to 94 (94)\n"
    "  --timeout s   seconds to wait for a packet (as the calculator asks,\n"
    "                else 5)\n"
    "  --replace     a received file may replace one of its name\n"
    "\n";

// After the option lines.
constexpr std::string_view kUsageTail =
    "\n"
    "Exit status: 0 when the job is done, otherwise the number of the one\n"
    "message shown:\n"
    "   1 the output cannot be written      7 invalid printer or UTF-8 sequence\n"
    "   2 a file cannot be opened or read   8 translation mode not " KESTREL_MODE_RANGE
    "\n"
    "   3 invalid transfer header           9 unrecognised word or option\n"
    "   4 invalid APP file                 10 no temporary file\n"
    "   5 the variable exists already      11 no file word\n"
    "   6 the variable does not exist      12 the calculator refused or did\n"
    "                                         not answer (a transfer)\n"
    "\n";

// The lines that show the system's own forms: pipes, paths, many files,
// the manual.
struct SystemLines {
  std::string_view forms;   // after the head
  std::string_view each;    // the --each row, before the body
  std::string_view manual;  // after the body
};

// The values are matched to the fields by position, and all three have the same type, so swapped
// texts would still compile. The --each warning is about a shell that expands *.txt itself: with
// a.txt and b.txt there, the program gets two file words and takes b.txt as the target.
constexpr SystemLines kPosixLines = {
    "  kestrel - /T48:3 < in.txt > out.txt\n"
    "  cat prog.txt | kestrel - /T48:3 | less\n",
    "\n"
    "  --each file...\n"
    "                the job for every file, each in place, with the same\n"
    "                options (for many files: two file words are source and\n"
    "                target, so kestrel *.txt /T48:3 overwrites the second)\n",
    "The manual: man kestrel; in the source tree, before it is installed:\n"
    "man -l doc/kestrel.1\n",
};

constexpr SystemLines kWindowsLines = {
    "  type prog.txt | kestrel - prog3.txt /T48:3\n"
    "  kestrel prog.txt - /T48:3 > prog3.txt\n"
    "  type prog.txt | kestrel - /T48:3 > prog3.txt\n"
    "Paths take a drive letter and \\ or / (D:prog.txt, C:\\hp48\\prog.txt).\n",
    "\n"
    "  --each file...\n"
    "                the job for every file, each in place, with the same\n"
    "                options; * and ? in a file word match names as dir\n"
    "                does: kestrel --each *.txt /T48:3\n",
    "The manual: kestrel-manual.html, beside kestrel.exe; the converter in\n"
    "the browser: kestrel.html\n",
};

// One line per option row, the synopsis in a column of its own.
void add_option_lines(std::string& text) {
  // Together with the two leading blanks this starts the descriptions at column 16, the indent
  // typed by hand into the --each rows and kUsageBody; change them together.
  constexpr std::size_t kColumn = 14;
  for (const OptionRow& row : kOptionTable) {
    std::string form = option_synopsis(row);
    // Pads and never cuts: a synopsis of 5 characters grows to 14, one of 14 grows to 15, so at
    // least one blank stands before the description.
    form.resize(std::max(form.size() + 1, kColumn), ' ');
    text += "  " + form;
    for (const char* p = row.usage; *p != '\0'; ++p) {
      text += *p;
      // A description may span lines: each newline in it is followed by 14 + 2 = 16 blanks, which
      // puts the next line under the first. The row's last newline is added after the loop, so the
      // table's text should not end in one.
      if (*p == '\n') text.append(kColumn + 2, ' ');
    }
    text += '\n';
  }
}

}  // namespace

std::string usage_text() {
  // Chosen at run time from the path style, so both sets of lines are compiled into every build.
  const SystemLines& lines = path_style() == PathStyle::windows ? kWindowsLines : kPosixLines;
  std::string text(kUsageHead);
  text += lines.forms;
  text += lines.each;
  text += kUsageBody;
  add_option_lines(text);
  text += kUsageTail;
  text += lines.manual;
  return text;
}

bool answer_help_or_version(int argc, char** argv) {
  // Only a word standing alone is answered; "kestrel --help x" has argc 3 and is left to the
  // caller. The test also keeps argv[1] from being read when there is no word.
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "/?") {
    console_write_cp437(usage_text());
    return true;
  }
  if (word == "--version") {
    console_write_cp437("kestrel ");
    console_write_cp437(kVersion);
    console_write_cp437("\n");
    return true;
  }
  return false;
}

}  // namespace kestrel
