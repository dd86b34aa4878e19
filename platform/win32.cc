/*
 * Converts text between UTF-8 and UTF-16 and folds Windows error codes into errno values. Each
 * conversion calls the API twice, once with no buffer to learn the length and once to fill a
 * string of that size. The two report failure differently: to_wide returns false, while to_utf8
 * can only hand back an empty string.
 */
#include "platform/win32.h"

#include <windows.h>

#include <cerrno>

namespace kestrel::win32 {

bool to_wide(std::string_view utf8, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar fails on a length of 0, so without this test an empty text would be
  // reported as invalid.
  if (utf8.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                    0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return true;
}

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  if (wide.empty()) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A code not listed becomes EIO, so the result is never 0, even for ERROR_SUCCESS.
int errno_of(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      // Drive not ready, sector not found, a device that failed: I/O errors.
      return EIO;
  }
}

int fail_with_last_error() {
  // GetLastError holds only the calling thread's latest code, so this has to run before another
  // API call replaces it.
  errno = errno_of(GetLastError());
  return -1;
}

}  // namespace kestrel::win32
