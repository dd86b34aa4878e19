#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sys.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

// The words live as long as the process.
std::vector<std::string>* g_words;
std::vector<char*>* g_argv;

}  // namespace

void process_arguments(int& argc, char**& argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return;
  g_words = new std::vector<std::string>;
  g_argv = new std::vector<char*>;
  for (int i = 0; i < n; ++i) g_words->push_back(win32::to_utf8(wide[i]));
  LocalFree(wide);
  for (std::string& w : *g_words) g_argv->push_back(w.data());
  g_argv->push_back(nullptr);
  argc = n;
  argv = g_argv->data();
}

PathStyle path_style() { return PathStyle::windows; }

namespace {
bool g_stdout_closed = false;
}  // namespace

bool process_standard_output_closed() { return g_stdout_closed; }

void process_open_standard_descriptors() {
  // A descriptor with no handle behind it takes NUL, so that no file of
  // this run is handed its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    if (fd == 1) g_stdout_closed = true;
    const int null = sys.open("NUL", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (null < 0) continue;
    if (null != fd) {
      sys.dup2(null, fd);
      sys.close(null);
    }
  }
}

}  // namespace kestrel
