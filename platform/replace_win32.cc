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
// console window closed, the session ending): paths prepared before the
// handler is armed. It runs on a thread of its own while the job goes on,
// so it only deletes; the temporary file was opened with the right to be
// deleted while open, and is gone once the process has ended.
constexpr int kSignalSlots = 2;
constexpr std::size_t kWidePathMax = PATH_MAX * 2;
wchar_t g_signal_paths[kSignalSlots][kWidePathMax];
volatile LONG g_signal_used[kSignalSlots];
int g_armed = 0;

BOOL WINAPI on_console_event(DWORD) {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signal_used[i] != 0) DeleteFileW(g_signal_paths[i]);
  return FALSE;  // and the process ends as it would have
}

void arm(TempFile& t) {
  std::wstring w;
  if (!win32::to_wide(t.path, w) || w.size() >= kWidePathMax) return;
  for (int i = 0; i < kSignalSlots; ++i) {
    if (g_signal_used[i] != 0) continue;
    std::memcpy(g_signal_paths[i], w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&g_signal_used[i], 1);
    break;
  }
  if (g_armed++ == 0) SetConsoleCtrlHandler(on_console_event, TRUE);
}

void disarm(TempFile& t) {
  std::wstring w;
  if (!win32::to_wide(t.path, w)) return;
  bool found = false;
  for (int i = 0; i < kSignalSlots && !found; ++i)
    if (g_signal_used[i] != 0 && w == g_signal_paths[i]) {
      InterlockedExchange(&g_signal_used[i], 0);
      found = true;
    }
  if (found && --g_armed == 0) SetConsoleCtrlHandler(on_console_event, FALSE);
}

// Everything up to the file name: the directory with its closing separator,
// or the drive part "X:" alone, which stands for that drive's current
// directory; empty for a name in the current directory.
std::string directory_prefix(const char* path) {
  const char* name = path;
  if (path[0] != '\0' && path[1] == ':') name = path + 2;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return std::string(path, static_cast<std::size_t>(name - path));
}

unsigned long g_counter = 0;

}  // namespace

int temp_create(TempFile& t, const char* target_word, Stream& out) {
  // Links are rare on Windows and a rename replaces the name, so the word
  // itself is the target.
  if (std::snprintf(t.target, sizeof t.target, "%s", target_word) >= static_cast<int>(sizeof t.target)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  struct stat st;
  if (sys.stat(t.target, &st) == 0 && S_ISREG(st.st_mode)) {
    // A target that could not be opened for writing (the read-only
    // attribute, a file another program holds locked) is refused before
    // anything is written.
    int fd = sys.open(t.target, O_WRONLY, 0);
    if (fd < 0) return -1;
    sys.close(fd);
  }
  const std::string dir = directory_prefix(t.target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long n = (static_cast<unsigned long>(GetCurrentProcessId()) << 16) ^ (++g_counter * 2654435761UL);
    int len = std::snprintf(t.path, sizeof t.path, "%s.kestrel-%06lx", dir.c_str(), n & 0xFFFFFFUL);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof t.path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = sys.open(t.path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      t.active = true;
      process_track_temp(&t);
      arm(t);
      stream_attach(out, fd, true, true);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int temp_commit(TempFile& t, Stream& out) {
  int e = 0;
  if (stream_sync(out) != 0) e = out.err;
  if (stream_close(out) != 0 && e == 0) e = out.err ? out.err : EIO;
  if (e == 0) {
    struct stat st;
    // The replacement keeps the old file's read-only attribute (it was
    // writable, or the job was refused); a new file is writable.
    if (sys.stat(t.target, &st) == 0) {
      if (sys.chmod(t.path, st.st_mode & 0777) != 0) e = errno;
    } else if (errno != ENOENT) {
      e = errno;
    }
  }
  // The rename is written through to the disk before it returns.
  if (e == 0 && sys.rename(t.path, t.target) != 0) e = errno;
  if (e != 0) {
    temp_remove(t);
    disarm(t);
    errno = e;
    return -1;
  }
  t.active = false;
  process_untrack_temp(&t);
  disarm(t);
  return 0;
}

void temp_discard(TempFile& t, Stream& out) {
  if (stream_is_open(out)) stream_close(out);
  temp_remove(t);
  disarm(t);
}

void temp_remove(TempFile& t) {
  if (!t.active) return;
  sys.unlink(t.path);
  t.active = false;
  process_untrack_temp(&t);
}

}  // namespace kestrel
