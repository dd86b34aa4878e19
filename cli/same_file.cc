#include "cli/same_file.h"

#include <cstddef>
#include <cstring>

#include "codec/ascii.h"
#include "platform/dos.h"
#include "platform/output.h"

namespace kestrel {
namespace {

// Each part keeps at most this many characters.
constexpr std::size_t kPartMax = 255;
// The longest current directory that still fits a directory part with its
// leading and closing separator.
constexpr std::size_t kCurrentDirMax = 254;

// Byte by byte over the whole text; only the ASCII letters fold, so "/" and
// "\\" differ and umlauts match only themselves.
bool equal_ci(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return true;
}

// Copies [from, to) into buf, at most kPartMax characters, terminated.
void copy_part(char* buf, const char* from, const char* to) {
  std::size_t n = static_cast<std::size_t>(to - from);
  if (n > kPartMax) n = kPartMax;
  std::memcpy(buf, from, n);
  buf[n] = '\0';
}

// Fills an empty directory part with the current directory of the drive
// named in `drive` (or of the current drive when `drive` is empty), in the
// form separator, names, separator; a single separator for the root or when
// the directory cannot be read.
void fill_directory(const char* drive, char* dir) {
  const int current = dos.current_drive();
  const int wanted = drive[0] != '\0' ? ascii_upper(drive[0]) - 64 : current;
  const bool switched = wanted != current;
  if (switched) dos.select_drive(wanted);

  char path[kDirBuf];
  path[0] = '\0';
  const int rc = dos.current_directory(path, sizeof path);
  // A drive that is not ready counts as its root.
  if (rc != 0 || std::strlen(path) > kCurrentDirMax) path[0] = '\0';

  if (switched) dos.select_drive(current);

  const std::size_t n = std::strlen(path);
  dir[0] = dos.separator;
  std::memcpy(dir + 1, path, n);
  if (n > 0) {
    dir[n + 1] = dos.separator;
    dir[n + 2] = '\0';
  } else {
    dir[1] = '\0';
  }
}

// An empty drive part becomes the current drive's letter and a colon.
void fill_drive(char* drive) {
  drive[0] = static_cast<char>(dos.current_drive() + 64);
  drive[1] = ':';
  drive[2] = '\0';
}

int same_by_text(const char* path_a, const char* path_b) {
  char drive_a[kDriveBuf], dir_a[kDirBuf], name_a[kNameBuf], ext_a[kExtBuf];
  char drive_b[kDriveBuf], dir_b[kDirBuf], name_b[kNameBuf], ext_b[kExtBuf];
  split_path(path_a, drive_a, dir_a, name_a, ext_a);
  split_path(path_b, drive_b, dir_b, name_b, ext_b);

  // Names and extensions first: they decide most pairs without asking the
  // system anything.
  if (!equal_ci(name_a, name_b)) return 0;
  if (!equal_ci(ext_a, ext_b)) return 0;

  if (drive_a[0] != '\0' || drive_b[0] != '\0') {
    if (drive_a[0] == '\0') fill_drive(drive_a);
    if (drive_b[0] == '\0') fill_drive(drive_b);
    if (!equal_ci(drive_a, drive_b)) return 0;
  }

  if (dir_a[0] != '\0' || dir_b[0] != '\0') {
    if (dir_a[0] == '\0') fill_directory(drive_a, dir_a);
    if (dir_b[0] == '\0') fill_directory(drive_b, dir_b);
  }
  return equal_ci(dir_a, dir_b) ? 1 : 0;
}

}  // namespace

void split_path(const char* word, char* drive, char* dir, char* name, char* ext) {
  const char* rest = word;
  if (word[0] != '\0' && word[1] == ':') {
    drive[0] = word[0];
    drive[1] = ':';
    drive[2] = '\0';
    rest = word + 2;
  } else {
    drive[0] = '\0';
  }

  const char* end = rest + std::strlen(rest);
  const char* name_start = rest;
  for (const char* p = rest; p < end; ++p) {
    if (*p == '\\' || *p == '/') name_start = p + 1;
  }
  copy_part(dir, rest, name_start);

  const char* dot = std::strrchr(word, '.');
  const char* name_end = (dot != nullptr && dot >= name_start) ? dot : end;
  copy_part(name, name_start, name_end);
  copy_part(ext, name_end, end);
}

bool same_file(const char* path_a, const char* path_b) {
  if (same_by_text(path_a, path_b)) return true;
  // Two spellings of one existing file: a relative against an absolute
  // directory, "." and ".." steps, links.
  return same_existing_file(path_a, path_b);
}

}  // namespace kestrel
