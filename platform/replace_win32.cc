#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/replace.h"
#include "platform/stream.h"
#include "platform/sys.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

// What the console control handler removes (Ctrl-C, Ctrl-Break, the
// console window closed, the session ending): full paths prepared before
// the handler is armed. It runs on a thread of its own while the job goes
// on, so it only deletes; the temporary file was opened with the right to
// be deleted while open, and is gone once the process has ended.
constexpr int kSignalSlots = 2;
constexpr std::size_t kWidePathMax = 4 * MAX_PATH;
wchar_t g_signal_paths[kSignalSlots][kWidePathMax];
volatile LONG g_signal_used[kSignalSlots];
int g_signal_dirs[kSignalSlots];
int g_armed = 0;
// Set while a temporary is made and armed: an event then waits for the arm,
// so that the temporary it would leave is known to it.
volatile LONG g_creating = 0;

BOOL WINAPI on_console_event(DWORD) {
  while (g_creating != 0) Sleep(1);
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signal_used[i] != 0) DeleteFileW(g_signal_paths[i]);
  return FALSE;  // and the process ends as it would have
}

std::wstring full_path(const std::wstring& w) {
  wchar_t buf[kWidePathMax];
  const DWORD n = GetFullPathNameW(w.c_str(), kWidePathMax, buf, nullptr);
  if (n == 0 || n >= kWidePathMax) return std::wstring();
  return std::wstring(buf, n);
}

void arm(const TempFile& t, const std::wstring& dir) {
  std::wstring w;
  if (!win32::to_wide(t.temp, w)) return;
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += w;
  for (int i = 0; i < kSignalSlots; ++i) {
    if (g_signal_used[i] != 0 || path.size() >= kWidePathMax) continue;
    std::memcpy(g_signal_paths[i], path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    g_signal_dirs[i] = t.dir;
    InterlockedExchange(&g_signal_used[i], 1);
    break;
  }
  if (g_armed++ == 0) SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The directory and name of the file a word names: "C:x" is x in the
// current directory of drive C, "\x" x in the root of the current drive,
// both separators count. The full directory path comes back in `dir`.
int resolve_target(const char* word, TempFile& t, std::wstring& dir) {
  std::wstring w;
  if (!win32::to_wide(word, w) || w.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::wstring full = full_path(w);
  const std::size_t cut = full.find_last_of(L"\\/");
  if (full.empty() || cut == std::wstring::npos || cut + 1 == full.size()) {
    errno = full.empty() ? ENAMETOOLONG : EISDIR;
    return -1;
  }
  const std::string name = win32::to_utf8(full.substr(cut + 1));
  if (name.size() >= static_cast<std::size_t>(kFileNameSize)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(t.name, name.c_str(), name.size() + 1);
  // The root keeps its separator: "C:\".
  dir = full.substr(0, cut == 2 ? 3 : cut);
  t.dir = sys.openat(AT_FDCWD, win32::to_utf8(dir).c_str(), O_RDONLY | O_DIRECTORY, 0);
  return t.dir < 0 ? -1 : 0;
}

}  // namespace

TempResolve temp_resolve(const char* word, TempFile& t) {
  std::wstring dir;
  return resolve_target(word, t, dir) == 0 ? TempResolve::resolved : TempResolve::failed;
}

void temp_disarm(const TempFile& t) {
  std::wstring w;
  win32::to_wide(t.temp, w);
  bool found = false;
  for (int i = 0; i < kSignalSlots && !found; ++i) {
    if (g_signal_used[i] == 0 || g_signal_dirs[i] != t.dir) continue;
    const std::size_t n = std::wcslen(g_signal_paths[i]);
    if (n >= w.size() && std::wstring_view(g_signal_paths[i] + n - w.size()) == w) {
      InterlockedExchange(&g_signal_used[i], 0);
      found = true;
    }
  }
  if (found && --g_armed == 0) SetConsoleCtrlHandler(on_console_event, FALSE);
}

TempCreate temp_create(TempFile& t, const char* target_word, Stream& out, bool synced) {
  t.synced = synced;
  std::wstring dir;
  if (resolve_target(target_word, t, dir) != 0) return TempCreate::failed;
  if (temp_check_target(t) != TargetCheck::accepted) {
    temp_fail(t);
    return TempCreate::failed;
  }
  FileStat st;
  if (sys.fstatat(t.dir, t.name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
    // A target that could not be opened for writing (the read-only
    // attribute, a file another program holds locked) is refused before
    // anything is written.
    int fd = sys.openat(t.dir, t.name, O_WRONLY, 0);
    if (fd < 0) {
      temp_fail(t);
      return TempCreate::failed;
    }
    sys.close(fd);
  }
  // The handler stands guard from before the temporary exists until it is armed.
  InterlockedExchange(&g_creating, 1);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  int fd = temp_open_new(t);
  if (fd >= 0) arm(t, dir);
  InterlockedExchange(&g_creating, 0);
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (fd < 0) {
    temp_fail(t);
    return TempCreate::failed;
  }
  stream_attach(out, fd, true, true);
  return TempCreate::created;
}

// The replacement keeps the old file's read-only attribute (it was
// writable, or the job was refused); a new file is writable.
int temp_keep_attributes(const TempFile& t, int fd) {
  FileStat st;
  if (sys.fstatat(t.dir, t.name, &st, 0) == 0) return sys.fchmod(fd, st.st_mode & 0777) != 0 ? errno : 0;
  return errno == ENOENT ? 0 : errno;
}

// The rename was written through to the disk before it returned.
void temp_sync_directory(const TempFile&) {}

}  // namespace kestrel
