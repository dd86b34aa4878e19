#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.h"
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

}  // namespace kestrel
