// Standard output as target on Windows: only the file descriptor 1 is
// redirected to counts. A pipe or a device other than the console has no
// identity, so another pipe or device is never taken for it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/standard_output.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

TEST(WindowsStandardOutput, OnlyItsOwnFileCounts) {
  ScopedTempDir dir;
  const std::string file = dir.file("out.txt");
  write_file(file, "");
  const std::string pipe = "\\\\.\\pipe\\kestrel-test-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_pipe(pipe.begin(), pipe.end());
  HANDLE server = CreateNamedPipeW(wide_pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  int fds[2];
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  const int to_file = _open(file.c_str(), _O_WRONLY | _O_BINARY);
  const int to_nul = _open("NUL", _O_WRONLY | _O_BINARY);
  ASSERT_GE(to_file, 0);
  ASSERT_GE(to_nul, 0);

  struct Case {
    const char* what;
    int out;
    std::string word;
    bool counts;
  };
  const Case cases[] = {
      {"the file it is redirected to", to_file, file, true},
      {"a device, standard output on a file", to_file, "NUL", false},
      {"a named pipe, standard output on another pipe", fds[1], pipe, false},
      {"NUL, standard output on NUL", to_nul, "NUL", false},
  };
  bool got[std::size(cases)];
  std::fflush(stdout);
  const int saved = _dup(1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    _dup2(cases[i].out, 1);
    got[i] = names_standard_output(cases[i].word.c_str());
  }
  _dup2(saved, 1);
  _close(saved);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].counts) << cases[i].what;
  for (int fd : {fds[0], fds[1], to_file, to_nul}) _close(fd);
  CloseHandle(server);
}

}  // namespace
}  // namespace kestrel::test
