// kestrel.exe as a Windows user runs it: typed into the command shell
// (cmd /c), kestrel on the PATH, standard output redirected with ">" and
// ">>". A result that reaches its file through standard output carries the
// same bytes as on Linux; only the console's own texts get CR LF.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "cli/usage.h"
#include "platform/win32.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Mode 1 with a line break inside a string, a lone line feed, a backslash,
// Ctrl-Z (which ends a file read as text) and characters above 127; the
// results are the Linux build's bytes.
const std::string kProg = "%%HP: T(1)A(D)F(.);\r\n\xab \"x\r\ny\" \\ \x1a \xb2 \xbb\r\n\x8d 2\n";
const std::string kProg3 = "%%HP: T(3)A(D)F(.);\r\n\\<< \"x\r\ny\" \\\\ \x1a \\178 \\>>\r\n\\-> 2\n";
const std::string kProg0 = "%%HP: T(0)A(D)F(.);\r\n\xab \"x\ny\" \\ \x1a \xb2 \xbb\r\n\x8d 2\n";
const std::string kProgUtf8 = "%%HP: T(0)A(D)F(.);\r\n\xc2\xab \"x\ny\" \\ \x1a \xc2\xb2 \xc2\xbb\r\n\xe2\x86\x92 2\n";
const std::string kBefore = "earlier\r\n";
// The banner as it lands in a file, code page 437 with CR LF.
const std::string kBannerCrlf = "Cadmus  Version 1.10\r\nUmsetzer f\x81r HP 48- und HP 28-Transferdateien\r\n";

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::wstring wide(const std::string& utf8) {
  std::wstring w;
  win32::to_wide(utf8, w);
  return w;
}

// The directory of the built kestrel.exe, as Windows names it (the build
// wrote a Unix path, which is drive Z under wine).
std::wstring program_directory() {
  std::string p = KESTREL_BIN;
  if (p[0] == '/') p = "Z:" + p;
  std::replace(p.begin(), p.end(), '/', '\\');
  return wide(p.substr(0, p.find_last_of('\\')));
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct ShellRun {
  int exit_code = -1;
  std::string err;  // what reached the shell's own standard error
};

// `cmd /c line` in `cwd`, with kestrel found on the PATH; its standard
// input is NUL, its standard output and error go to files apart from the
// scratch directory.
ShellRun run_in_shell(const std::string& line, const std::string& cwd) {
  wchar_t system_dir[MAX_PATH];
  GetSystemDirectoryW(system_dir, MAX_PATH);
  const std::wstring cmd = std::wstring(system_dir) + L"\\cmd.exe";
  std::wstring command = L"cmd.exe /c " + wide(line);

  wchar_t old_path[32768];
  const DWORD had = GetEnvironmentVariableW(L"PATH", old_path, 32768);
  SetEnvironmentVariableW(L"PATH", (program_directory() + L";" + (had ? old_path : L"")).c_str());

  ScopedTempDir logs;
  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(wide(logs.file("out")), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(wide(logs.file("err")), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  ShellRun r;
  if (CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, wide(cwd).c_str(), &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetEnvironmentVariableW(L"PATH", had ? old_path : nullptr);
  for (HANDLE h : {in, out, err}) CloseHandle(h);
  r.err = read_file(logs.file("err"));
  return r;
}

struct ShellCase {
  const char* what;
  std::string line;
  std::optional<std::string> before;         // out.txt before the run
  std::map<std::string, std::string> after;  // files and their bytes
  std::string err = "";                      // on the shell's standard error
};

void check_shell_cases(const ShellCase* begin, const ShellCase* end) {
  for (const ShellCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    ScopedTempDir dir;
    write_file(dir.file("prog.txt"), kProg);
    if (c->before) write_file(dir.file("out.txt"), *c->before);
    const ShellRun r = run_in_shell(c->line, dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c->err);
    std::vector<std::string> names{"prog.txt"};
    for (const auto& [name, bytes] : c->after) {
      EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
      if (name != "prog.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.listing(), names) << "no temporary";
  }
}

TEST(WindowsShell, ResultThroughRedirectedStandardOutput) {
  // clang-format off
  const ShellCase cases[] = {
      {"mode 3 through >", "kestrel prog.txt out.txt /T48:3 > out.txt", std::nullopt, {{"out.txt", kProg3}}},
      {"mode 3 through > onto an old file", "kestrel prog.txt out.txt /T48:3 > out.txt", "old old old old old old",
       {{"out.txt", kProg3}}},
      {"mode 3 through >>", "kestrel prog.txt out.txt /T48:3 >> out.txt", kBefore, {{"out.txt", kBefore + kProg3}}},
      {"mode 0 through >", "kestrel prog.txt out.txt /T48:0 > out.txt", std::nullopt, {{"out.txt", kProg0}}},
      {"mode 0 through >>", "kestrel prog.txt out.txt /T48:0 >> out.txt", kBefore, {{"out.txt", kBefore + kProg0}}},
      {"UTF-8 through >", "kestrel prog.txt out.txt /UTF8 > out.txt", std::nullopt, {{"out.txt", kProgUtf8}}},
      {"UTF-8 through >>", "kestrel prog.txt out.txt /UTF8 >> out.txt", kBefore, {{"out.txt", kBefore + kProgUtf8}}},
      {"a named target, the console redirected", "kestrel prog.txt r.txt /T48:3 > out.txt", std::nullopt,
       {{"r.txt", kProg3}, {"out.txt", kBannerCrlf}}},
      {"the console appended", "kestrel prog.txt r.txt /T48:0 >> out.txt", kBefore,
       {{"r.txt", kProg0}, {"out.txt", kBefore + kBannerCrlf}}},
  };
  // clang-format on
  check_shell_cases(std::begin(cases), std::end(cases));
}

// "-" is standard input as the source, standard output as the target; a
// lone "-" both. Standard input is a pipe or a redirected file, read to its
// end first.
TEST(WindowsShell, PipesThroughDash) {
  // clang-format off
  const ShellCase cases[] = {
      {"a pipe into a named target", "type prog.txt | kestrel - out.txt /T48:3", std::nullopt, {{"out.txt", kProg3}}},
      {"a named source out through >", "kestrel prog.txt - /T48:3 > out.txt", std::nullopt, {{"out.txt", kProg3}}},
      {"a named source out through >>", "kestrel prog.txt - /T48:0 >> out.txt", kBefore,
       {{"out.txt", kBefore + kProg0}}},
      {"a filter, pipe in, > out", "type prog.txt | kestrel - /T48:3 > out.txt", std::nullopt, {{"out.txt", kProg3}}},
      {"a filter, pipe in, >> out", "type prog.txt | kestrel - /UTF8 >> out.txt", kBefore,
       {{"out.txt", kBefore + kProgUtf8}}},
      {"a redirected file in", "kestrel - out.txt /T48:0 < prog.txt", std::nullopt, {{"out.txt", kProg0}}},
      {"a filter, redirected file in and out", "kestrel - /UTF8 < prog.txt > out.txt", std::nullopt,
       {{"out.txt", kProgUtf8}}},
      {"one kestrel's result through a pipe into another", "kestrel prog.txt - /T48:0 | kestrel - out.txt /T48:3",
       std::nullopt, {{"out.txt", kProg3}}},
  };
  // clang-format on
  check_shell_cases(std::begin(cases), std::end(cases));
}

// Redirected, the usage text is a console text: CR LF line ends.
TEST(WindowsShell, HelpThroughRedirection) {
  const std::string usage = usage_text();
  const ShellCase cases[] = {
      {"--help through >", "kestrel --help > out.txt", std::nullopt, {{"out.txt", crlf(usage)}}},
      {"/? through >>", "kestrel /? >> out.txt", kBefore, {{"out.txt", kBefore + crlf(usage)}}},
  };
  check_shell_cases(std::begin(cases), std::end(cases));
}

// cmd leaves wildcards to the program: --each expands * and ? in the last
// part of a file word as the system's tools do; the two-word form takes
// the word as it is. (The console goes to out.log: cmd makes the file of a
// redirection before the program runs, and *.txt would match it.)
TEST(WindowsShell, EachExpandsWildcards) {
  ScopedTempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.prg", "sub\\d.txt"}) {
    if (std::string(name).starts_with("sub")) CreateDirectoryW(wide(dir.file("sub")).c_str(), nullptr);
    write_file(dir.file(name), kProg);
  }
  CreateDirectoryW(wide(dir.file("folder.txt")).c_str(), nullptr);
  ShellRun r = run_in_shell("kestrel --each *.txt sub\\?.txt /T48:3 > out.log", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out.log")), kBannerCrlf) << "a folder that matches is passed over";
  for (const char* name : {"a.txt", "b.txt", "sub\\d.txt"}) EXPECT_EQ(read_file(dir.file(name)), kProg3) << name;
  EXPECT_EQ(read_file(dir.file("c.prg")), kProg);

  // A word that matches nothing is the name of no file.
  r = run_in_shell("kestrel --each *.prg *.nix /T48:3 > out.log", dir.path);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(read_file(dir.file("out.log")), kBannerCrlf +
                                                "\r\nFehler: Datei *.NIX kann nicht ge\x94"
                                                "ffnet werden !\r\n");
  EXPECT_EQ(read_file(dir.file("c.prg")), kProg3);

  // Two file words are a source and a target, taken as they are.
  r = run_in_shell("kestrel *.txt new.txt /T48:3 > out.log", dir.path);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(file_exists(dir.file("new.txt")));
}

}  // namespace
}  // namespace kestrel::test
