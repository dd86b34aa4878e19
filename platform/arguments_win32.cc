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

std::vector<std::string> expand_file_word(const std::string& word) {
  // The last part of the word, after its folder or drive.
  const std::size_t cut = word.find_last_of("\\/:");
  const std::size_t name_at = cut == std::string::npos ? 0 : cut + 1;
  const std::size_t wild = word.find_first_of("*?");
  // As the system's own tools: a wildcard matches names in one folder only.
  if (wild == std::string::npos || wild < name_at) return {word};
  std::wstring pattern;
  if (!win32::to_wide(word, pattern)) return {word};
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return {word};
  std::vector<std::string> names;
  do {
    // A folder is no file to convert, and "." and ".." are folders.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.push_back(word.substr(0, name_at) + win32::to_utf8(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  if (names.empty()) return {word};
  return names;
}

}  // namespace kestrel
