// kestrel.exe with one system call made to fail: the child of the Windows
// fault loop, where no process forks.
//
//   kestrel_fault CALL NTH ERRNO LOG word...
//
// The NTH call of kind CALL (a number of test::Call; 0 counts every call)
// fails with ERRNO, and after every counted call LOG holds two ints: the
// count so far and the kind of the call that failed. The words are those
// of kestrel, and the run ends as kestrel's does.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/process.h"
#include "platform/win32.h"
#include "support/fault.h"

namespace {

// A handle, not a C runtime descriptor, so that descriptor 3 (the shell
// hand-back) and the numbers the run opens stay as they would be.
HANDLE g_log = INVALID_HANDLE_VALUE;

void record(int count, kestrel::test::Call failed) {
  const int v[2] = {count, static_cast<int>(failed)};
  DWORD written = 0;
  SetFilePointer(g_log, 0, nullptr, FILE_BEGIN);
  WriteFile(g_log, v, sizeof v, &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::process_arguments(argc, argv);
  if (argc < 5) return 125;
  std::wstring log;
  if (!kestrel::win32::to_wide(argv[4], log)) return 125;
  g_log = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (g_log == INVALID_HANDLE_VALUE) return 125;
  record(0, kestrel::test::Call::any);
  std::vector<char*> words{argv[0]};
  for (int i = 5; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  kestrel::test::inject_fault(static_cast<kestrel::test::Call>(std::atoi(argv[1])), std::atoi(argv[2]),
                              std::atoi(argv[3]));
  kestrel::test::on_fault_call(record);
  kestrel::process_exit(kestrel::run(static_cast<int>(words.size()) - 1, words.data()));
}
