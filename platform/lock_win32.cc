#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/lock.h"
#include "platform/sys.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

// Windows locks byte ranges for every reader and writer, and replaces no
// file that is open: the lock cannot be held on the file itself across its
// replacement. It is a mutex of the session named after the file's full
// path instead (case folded, as the file system compares names), taken
// from before the run reads until after the rename; a run that ends
// without giving it up leaves it to the next one. FileLock's number is the
// lock's.
std::wstring session_lock_name(const std::wstring& path) {
  wchar_t full[4 * MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), 4 * MAX_PATH, full, nullptr);
  std::wstring key = n > 0 && n < 4 * MAX_PATH ? std::wstring(full, n) : path;
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  // The name space holds at most MAX_PATH characters: the path's FNV-1a hash.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (wchar_t c : key) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 0x100000001b3ULL;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\kestrel-lock-%016llx", static_cast<unsigned long long>(h));
  return name;
}

}  // namespace

LockResult lock_file(FileLock& l, const char* path) {
  std::wstring w;
  if (!win32::to_wide(path, w) || w.empty()) {
    errno = ENOENT;
    return LockResult::failed;
  }
  const int lock = sys.lock_name(win32::to_utf8(session_lock_name(w)).c_str());
  if (lock < 0) return LockResult::failed;
  l.fd = lock;
  return LockResult::held;
}

// A mutex is waited for until it comes.
bool lock_gave_up() { return false; }

void unlock_file(FileLock& l) {
  if (l.fd < 0) return;
  sys.unlock_name(l.fd);
  l.fd = -1;
}

}  // namespace kestrel
