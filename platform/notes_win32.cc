#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/notes.h"
#include "platform/sys.h"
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
  note_progress_end();
  console_flush();
  std::string text(line);
  text += "\r\n";
  // Bytes that are no UTF-8 cannot be shown as characters; they go out as
  // they are. A standard error that cannot take the line leaves no one to tell.
  if (sys.isatty(2) == 1 && (sys.write_console(2, text.data(), text.size()) >= 0 || errno != EILSEQ)) return;
  // Redirected, the line ends as the console's messages do there.
  _setmode(2, _O_BINARY);
  static_cast<void>(write_all(2, text.data(), text.size()));
}

}  // namespace kestrel
