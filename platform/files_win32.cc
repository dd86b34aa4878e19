/*
 * Tells whether two paths lead to one file by opening each and comparing volume serial number and
 * file index; a path that cannot be opened matches nothing.
 */
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

bool identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring w;
  if (!win32::to_wide(path, w) || w.empty()) return false;
  // Asking for no access and sharing everything lets a file in use elsewhere be identified; the
  // backup flag lets directories open too.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool same_existing_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity(a, ia) || !identity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace kestrel
