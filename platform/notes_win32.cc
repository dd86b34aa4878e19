#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/notes.h"
#include "platform/win32.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

// The words Linux uses, so that a reason reads the same on both systems;
// the C runtime's own text for the rest.
struct Reason {
  int code;
  const char* text;
};
// clang-format off
constexpr Reason kReasons[] = {
    {EPERM, "Operation not permitted"},   {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},          {EBADF, "Bad file descriptor"},
    {ENOMEM, "Cannot allocate memory"},   {EACCES, "Permission denied"},
    {EBUSY, "Device or resource busy"},   {EEXIST, "File exists"},
    {ENOTDIR, "Not a directory"},         {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},         {EMFILE, "Too many open files"},
    {ENOSPC, "No space left on device"},  {EROFS, "Read-only file system"},
    {EPIPE, "Broken pipe"},               {ENAMETOOLONG, "File name too long"},
    {EFBIG, "File too large"},            {EXDEV, "Invalid cross-device link"},
};
// clang-format on

}  // namespace

std::string system_error_text(int code) {
  if (code == 0) return std::string();
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return std::strerror(code);
}

void note_write(std::string_view line) {
  console_flush();
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  DWORD mode = 0;
  std::wstring w;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) && win32::to_wide(line, w)) {
    w += L"\r\n";
    DWORD k = 0;
    for (std::size_t done = 0; done < w.size(); done += k)
      if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(w.size() - done), &k, nullptr) || k == 0) return;
    return;
  }
  // Redirected, the line ends as the console's messages do there.
  _setmode(2, _O_BINARY);
  std::string text(line);
  text += "\r\n";
  static_cast<void>(write_all(2, text.data(), text.size()));
}

}  // namespace kestrel
