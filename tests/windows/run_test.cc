// The built kestrel.exe on Windows: drive letters, "\\" paths, the
// read-only attribute, names beyond ASCII, a missing drive, the console
// bytes when redirected.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/drive.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

const std::string kMode1 = "%%HP: T(1)A(R)F(,);\r\n\xab 1 \xbb\r\n";
const std::string kMode3 = "%%HP: T(3)A(R)F(,);\r\n\\<< 1 \\>>\r\n";

std::string windows_path(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Conversions to mode 3 in the scratch directory "@" on C, with a second
// scratch directory "Q" on the second drive, which is that drive's current
// directory. Every pair that names one file must be converted through a
// temporary, never emptied; the run starts on C.
TEST(WindowsRun, DriveLettersAndSeparators) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> after;    // in @
    std::map<std::string, std::string> after_q;  // in Q
  };
  const Case cases[] = {
      {"the current drive named", {"x.txt", "C:x.txt"}, {{"x.txt", kMode3}}, {}},
      {"backslashes from the root", {"x.txt", "@\\x.txt"}, {{"x.txt", kMode3}}, {}},
      {"slashes and a step up and back", {"C:x.txt", "@/../$/x.txt"}, {{"x.txt", kMode3}}, {}},
      {"a step to the same directory", {"x.txt", "C:.\\x.txt"}, {{"x.txt", kMode3}}, {}},
      {"a subdirectory by backslash and by slash", {"sub\\z.txt", "sub/z.txt"}, {{"sub\\z.txt", kMode3}}, {}},
      {"another drive is another file", {"x.txt", "Q:x.txt"}, {{"x.txt", kMode1}}, {{"x.txt", kMode3}}},
      {"the other drive's current directory", {"Q:y.txt", "Q\\y.txt"}, {{"x.txt", kMode1}}, {{"y.txt", kMode3}}},
      {"in place on the other drive", {"Q\\y.txt"}, {{"x.txt", kMode1}}, {{"y.txt", kMode3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    DriveDir q;
    if (!q.ok()) GTEST_SKIP() << "no second drive";
    std::filesystem::create_directory(fs_path(dir.file("sub")));
    write_file(dir.file("x.txt"), kMode1);
    write_file(dir.file("sub/z.txt"), kMode1);
    write_file(q.file("y.txt"), kMode1);
    CurrentDirectory keep;
    ASSERT_EQ(keep.enter(q.path), 0);
    const std::string base = windows_path(dir.path);
    const std::string leaf = base.substr(base.find_last_of('\\') + 1);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a[0] == '@') a = base + a.substr(1);
      if (a.starts_with("Q\\")) a = q.path + a.substr(1);
      if (a[0] == 'Q') a[0] = q.letter[0];
      if (std::size_t at = a.find('$'); at != std::string::npos) a.replace(at, 1, leaf);
      args.push_back(a);
    }
    args.push_back("/T48:3");
    const RunResult r = run_kestrel(args, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
    for (const auto& [name, bytes] : c.after_q) EXPECT_EQ(read_file(q.file(name)), bytes) << name;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"sub", "x.txt"})) << "no temporary";
    std::vector<std::string> q_names;
    for (const auto& e : std::filesystem::directory_iterator(fs_path(q.path)))
      q_names.push_back(e.path().filename().string());
    std::sort(q_names.begin(), q_names.end());
    std::vector<std::string> q_expected{"y.txt"};
    if (c.after_q.count("x.txt") != 0) q_expected.insert(q_expected.begin(), "x.txt");
    EXPECT_EQ(q_names, q_expected) << "no temporary";
  }
}

TEST(WindowsRun, ReadOnlyAttributeMayNotBeWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {"in place", {"ro.txt", "/T48:3"}, "RO.TXT"},
      {"as the target of another file", {"x.txt", "ro.txt", "/T48:3"}, "RO.TXT"},
      {"removal from an APP file", {"ro.txt", "/APPDEL:A"}, "RO.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string ro = c.args[1] == "/APPDEL:A" ? "//\r\n/Var A\r\n1\r\n" : kMode1;
    write_file(dir.file("ro.txt"), ro);
    write_file(dir.file("x.txt"), kMode1);
    ASSERT_TRUE(SetFileAttributesW(fs_path(dir.file("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    const RunResult r = run_kestrel(c.args, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Fehler: Datei " + c.shown +
                         " kann nicht \xc3\xbc"
                         "berschrieben werden !"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.file("ro.txt")), ro);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"ro.txt", "x.txt"}));
  }
}

TEST(WindowsRun, NamesBeyondAscii) {
  ScopedTempDir dir;
  const std::string name =
      "pr\xc3\xbc"
      "fung.txt";                                                // u-umlaut
  const std::string other = "\xce\xb1\xce\xb2\xe2\x82\xac.txt";  // alpha, beta, euro: beyond any one ANSI code page
  write_file(dir.file(name), kMode1);
  RunResult r = run_kestrel({name, other, "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir.file(other)), kMode3);
  r = run_kestrel({name, "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir.file(name)), kMode3);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{name, other}));
  // A message shows the name upper-cased in its ASCII letters only.
  r = run_kestrel({"n\xc3\xa4"
                   "chste.txt",
                   "out.txt"},
                  {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("Datei N\xc3\xa4"
                       "CHSTE.TXT kann"),
            std::string::npos)
      << r.out;
}

// A device is written directly, never replaced, as /dev/null on Linux.
TEST(WindowsRun, DeviceAsTarget) {
  ScopedTempDir dir;
  write_file(dir.file("x.txt"), kMode1);
  for (const char* device : {"NUL", "nul", "C:NUL"}) {
    SCOPED_TRACE(device);
    const RunResult r = run_kestrel({"x.txt", device, "/T48:3"}, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"x.txt"});
  }
}

// A named pipe as source is read to its end first, as a pipe is on Linux.
// The server has one instance and serves one client, as a program that
// hands its output on would.
DWORD WINAPI serve_once(void* arg) {
  HANDLE pipe = static_cast<HANDLE>(arg);
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(pipe, kMode1.data(), static_cast<DWORD>(kMode1.size()), &written, nullptr);
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  return ok && written == kMode1.size() ? 0 : 1;
}

TEST(WindowsRun, NamedPipeAsSource) {
  ScopedTempDir dir;
  const std::string name = "\\\\.\\pipe\\kestrel-source-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_name(name.begin(), name.end());
  HANDLE pipe = CreateNamedPipeW(wide_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                 nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  HANDLE server = CreateThread(nullptr, 0, serve_once, pipe, 0, nullptr);
  ASSERT_NE(server, nullptr);
  const RunResult r = run_kestrel({name, "out.txt", "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir.file("out.txt")), kMode3);
  if (WaitForSingleObject(server, 5000) != WAIT_OBJECT_0) CancelSynchronousIo(server);
  WaitForSingleObject(server, 5000);
  CloseHandle(server);
  CloseHandle(pipe);
}

// A named pipe as target takes the result as a device does.
struct Received {
  HANDLE pipe;
  std::string bytes;
};

DWORD WINAPI receive_once(void* arg) {
  Received& r = *static_cast<Received*>(arg);
  if (!ConnectNamedPipe(r.pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(r.pipe, buf, sizeof buf, &got, nullptr) && got > 0) r.bytes.append(buf, got);
  DisconnectNamedPipe(r.pipe);
  return 0;
}

TEST(WindowsRun, NamedPipeAsTarget) {
  ScopedTempDir dir;
  write_file(dir.file("x.txt"), kMode1);
  const std::string name = "//./pipe/kestrel-target-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_name(name.begin(), name.end());
  Received received{
      CreateNamedPipeW(wide_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr),
      {}};
  ASSERT_NE(received.pipe, INVALID_HANDLE_VALUE);
  HANDLE server = CreateThread(nullptr, 0, receive_once, &received, 0, nullptr);
  ASSERT_NE(server, nullptr);
  const RunResult r = run_kestrel({"x.txt", name, "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  if (WaitForSingleObject(server, 5000) != WAIT_OBJECT_0) CancelSynchronousIo(server);
  WaitForSingleObject(server, 5000);
  EXPECT_EQ(received.bytes, kMode3);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"x.txt"});
  CloseHandle(server);
  CloseHandle(received.pipe);
}

TEST(WindowsRun, MissingDrive) {
  ScopedTempDir dir;
  write_file(dir.file("x.txt"), kMode1);
  const std::string missing(1, static_cast<char>('A' + free_drive_number() - 1));
  RunResult r = run_kestrel({"x.txt", missing + ":\\out.txt", "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  r = run_kestrel({missing + ":x.txt", "out.txt", "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  r = run_kestrel({missing + ":x.txt", "/T48:3", "/SHELL"}, {.cwd = dir.path, .open_shell_fd = true});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.shell.substr(1), "Fehler: Datei " + missing +
                                   ":X.TXT kann nicht ge\x94"
                                   "ffnet werden !\n");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"x.txt"});
}

// A run of a missing file in shell mode, handed `fd` as descriptor 3, as a
// caller with the _spawn family does; `fd` is closed. Its exit status.
intptr_t run_with_channel(int fd) {
  std::string program = KESTREL_BIN;
  if (program[0] == '/') program = "Z:" + program;
  const std::filesystem::path exe = fs_path(windows_path(program));
  const int saved = _dup(3);
  const intptr_t status = _dup2(fd, 3) != 0
                              ? -1
                              : _wspawnl(_P_WAIT, exe.c_str(), L"kestrel", L"nix.txt", L"/SHELL", nullptr);
  _close(3);
  if (saved >= 0) {
    _dup2(saved, 3);
    _close(saved);
  }
  _close(fd);
  return status;
}

// A caller that hands descriptor 3 down open for reading only gets nothing
// written there, as on Linux.
TEST(WindowsRun, ShellChannelOpenForReadingOnlyGetsNothing) {
  ScopedTempDir dir;
  write_file(dir.file("channel"), "");
  const std::filesystem::path channel = fs_path(dir.file("channel"));
  const int fd = _wopen(channel.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_with_channel(fd), 2);
  EXPECT_EQ(read_file(dir.file("channel")), "");
}

// A caller that opened the channel in text form still gets the count byte
// and the text as they are: no line feed becomes CR LF on the way.
TEST(WindowsRun, ShellChannelInTextFormGetsTheBytesAsTheyAre) {
  std::string got[2];
  for (int form : {_O_BINARY, _O_TEXT}) {
    SCOPED_TRACE(form == _O_TEXT ? "text" : "binary");
    ScopedTempDir dir;
    const std::filesystem::path channel = fs_path(dir.file("channel"));
    const int fd = _wopen(channel.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | form, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run_with_channel(fd), 2);
    got[form == _O_TEXT ? 1 : 0] = read_file(dir.file("channel"));
  }
  ASSERT_FALSE(got[0].empty());
  EXPECT_EQ(static_cast<unsigned char>(got[0][0]), got[0].size() - 1);
  EXPECT_EQ(got[1], got[0]);
}

// Redirected, the console bytes are code page 437 with CR LF, the user's
// words converted alike; the hand-back keeps its bytes as on Linux.
TEST(WindowsRun, RedirectedConsoleIsCodePage437) {
  RunResult r = run_kestrel({"a", "/b\xc3\xa4"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.raw_out,
            "Cadmus  Version 1.10\r\nUmsetzer f\x81r HP 48- und HP 28-Transferdateien\r\n\r\n"
            "Fehler: Ung\x81ltige Option /B\x84 !\r\n");
  r = run_kestrel({"a", "/\xe2\x82\xac"});  // the euro sign
  EXPECT_NE(r.raw_out.find("Option /? !\r\n"), std::string::npos) << "a character the code page lacks";
}

// Standard output redirected to a collection and named as the target: a
// failed job leaves the collection as it was, a good one appends its result.
TEST(WindowsRun, StandardOutputTakesOnlyAFinishedResult) {
  const struct {
    const char* what;
    std::string source;
    intptr_t code;
  } cases[] = {
      {"failed job", "%%HP: T(0)A(R)F(,);\r\n\xc2\xab x \xc2\xbb\r\n" + std::string(3000, 'y') + "\r\n\xe4\xbd\xa0\r\n",
       7},
      {"good job", "%%HP: T(0)A(R)F(,);\r\n\xc2\xab x \xc2\xbb\r\n", 0},
  };
  std::string program = KESTREL_BIN;
  if (program[0] == '/') program = "Z:" + program;
  const std::filesystem::path exe = fs_path(windows_path(program));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), c.source);
    const std::string before = "%%HP: T(3);\r\nkept\r\n";
    write_file(dir.file("programs.txt"), before);
    const std::filesystem::path in = fs_path(dir.file("in.txt"));
    const std::filesystem::path collection = fs_path(dir.file("programs.txt"));
    const int fd = _wopen(collection.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    const int saved = _dup(1);
    ASSERT_EQ(_dup2(fd, 1), 0);
    const intptr_t status = _wspawnl(_P_WAIT, exe.c_str(), L"kestrel", in.c_str(), collection.c_str(), L"/T48:3",
                                     L"/FROMUTF8", nullptr);
    _dup2(saved, 1);
    _close(saved);
    _close(fd);
    EXPECT_EQ(status, c.code);
    const std::string now = read_file(dir.file("programs.txt"));
    if (c.code == 0) {
      EXPECT_EQ(now.substr(0, before.size()), before);
      EXPECT_NE(now.find("%%HP: T(3)", before.size()), std::string::npos);
    } else {
      EXPECT_EQ(now, before);
    }
  }
}

// "-" as the target is standard output, which takes the result's bytes as
// they are, also where the caller left descriptor 1 in text mode (as a
// shell's redirection does): no line feed becomes CR LF on the way.
TEST(WindowsRun, DashTargetTakesTheBytesAsTheyAre) {
  ScopedTempDir dir;
  const std::string text = "%%HP: T(1)A(D)F(.);\r\n\xab \"x\ny\" \xbb\r\n";
  write_file(dir.file("a.txt"), text);
  const std::filesystem::path out = fs_path(dir.file("out"));
  const int fd = _wopen(out.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  std::string program = KESTREL_BIN;
  if (program[0] == '/') program = "Z:" + program;
  const std::filesystem::path exe = fs_path(windows_path(program));
  const std::filesystem::path source = fs_path(windows_path(dir.file("a.txt")));
  std::fflush(stdout);
  const int saved = _dup(1);
  _dup2(fd, 1);
  const intptr_t status = _wspawnl(_P_WAIT, exe.c_str(), L"kestrel", source.c_str(), L"-", L"/T48:0", nullptr);
  _dup2(saved, 1);
  _close(saved);
  _close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir.file("out")), "%%HP: T(0)A(D)F(.);\r\n\xab \"x\ny\" \xbb\r\n");
}

// A named pipe's server that connects its client and then sends nothing
// until the test is done: a reader would wait for ever.
struct SilentServer {
  HANDLE pipe;
  HANDLE done;
};

DWORD WINAPI serve_nothing(void* arg) {
  SilentServer& s = *static_cast<SilentServer*>(arg);
  if (!ConnectNamedPipe(s.pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  WaitForSingleObject(s.done, 20000);
  DisconnectNamedPipe(s.pipe);
  return 0;
}

// --info reads no pipe or device: it says what each is, exit code 2.
TEST(WindowsRun, InfoReadsNoPipeOrDevice) {
  ScopedTempDir dir;
  const std::string name = "\\\\.\\pipe\\kestrel-info-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_name(name.begin(), name.end());
  SilentServer server{
      CreateNamedPipeW(wide_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr),
      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
  HANDLE thread = CreateThread(nullptr, 0, serve_nothing, &server, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const RunResult r = run_kestrel({"--info", "NUL", name}, {.cwd = dir.path});
  SetEvent(server.done);
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  CloseHandle(server.done);
  CloseHandle(server.pipe);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "NUL: a character device, not read\n" + name + ": a pipe, not read\n");
}

// Runs kestrel with standard input and output on the given descriptors;
// the process handle, or -1.
intptr_t spawn_with(int in, int out, const std::vector<std::wstring>& args) {
  std::string program = KESTREL_BIN;
  if (program[0] == '/') program = "Z:" + program;
  const std::filesystem::path exe = fs_path(windows_path(program));
  std::vector<const wchar_t*> argv{L"kestrel"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const int saved_in = _dup(0), saved_out = _dup(1);
  if (in >= 0) _dup2(in, 0);
  if (out >= 0) _dup2(out, 1);
  const intptr_t child = _wspawnv(_P_NOWAIT, exe.c_str(), argv.data());
  _dup2(saved_in, 0);
  _dup2(saved_out, 1);
  _close(saved_in);
  _close(saved_out);
  return child;
}

// A device on standard input is no source, as it is none named.
TEST(WindowsRun, DeviceOnStandardInputIsRefused) {
  ScopedTempDir dir;
  const int nul = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
  ASSERT_GE(nul, 0);
  const std::wstring out = fs_path(dir.file("o.txt")).wstring();
  const intptr_t child = spawn_with(nul, -1, {L"-", out, L"/T48:3"});
  _close(nul);
  ASSERT_NE(child, -1);
  int status = -1;
  _cwait(&status, child, 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{});
}

// Standard output a pipe the caller left in PIPE_NOWAIT mode, read only
// after a while: the run waits until it takes the rest, and the whole
// result arrives.
TEST(WindowsRun, NonBlockingStandardOutputTakesTheWholeResult) {
  ScopedTempDir dir;
  std::string text = "%%HP: T(1)A(R)F(,);\r\n";
  while (text.size() < (1u << 18)) text += "\xab x \"abc\\\" \x8d\xb2 \xbb\r\n";
  write_file(dir.file("big.txt"), text);
  ASSERT_EQ(run_kestrel({"big.txt", "expected.txt", "/T48:3"}, {.cwd = dir.path}).exit_code, 0);
  const std::string expected = read_file(dir.file("expected.txt"));
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 65536));
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr)) GTEST_SKIP() << "no PIPE_NOWAIT here";
  const int out = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  const std::wstring source = fs_path(dir.file("big.txt")).wstring();
  const intptr_t child = spawn_with(-1, out, {source, L"-", L"/T48:3"});
  _close(out);
  ASSERT_NE(child, -1);
  Sleep(500);
  std::string got;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  CloseHandle(read_end);
  int status = -1;
  _cwait(&status, child, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace kestrel::test
