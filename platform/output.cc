#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

PathKind kind_of(int rc, const FileStat& st) {
  if (rc != 0) return (errno == ENOENT || errno == ENOTDIR) ? PathKind::none : PathKind::unknown;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

}  // namespace

PathKind path_kind(const char* path) {
  FileStat st;
  int rc = sys.stat(path, &st);
  return kind_of(rc, st);
}

bool path_is_link(const char* path) {
  char c;
  return sys.readlinkat(AT_FDCWD, path, &c, 1) >= 0;
}

bool same_existing_file(const char* a, const char* b) {
  FileStat sa, sb;
  return sys.stat(a, &sa) == 0 && sys.stat(b, &sb) == 0 && same_identity(sa, sb);
}

bool stream_reads(const Stream& s, const char* path) {
  FileStat ss, sp;
  return sys.fstat(s.fd, &ss) == 0 && sys.stat(path, &sp) == 0 && same_identity(ss, sp);
}

bool path_readable(const char* path) {
  int fd = sys.open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  sys.close(fd);
  return true;
}

bool path_refuses_writing(const char* path) {
  FileStat st;
  if (sys.stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  int fd = sys.open(path, O_WRONLY | O_NONBLOCK, 0);
  if (fd < 0) return true;
  sys.close(fd);
  return false;
}

int output_open(Output& o, const char* target, Stream& out, OutputUse use) {
  o.direct = path_kind(target) == PathKind::other;
  if (o.direct) return stream_open(out, target, OpenMode::write);
  if (temp_create(o.temp, target, out, use == OutputUse::replace) == 0) return 0;
  // A directory that takes no new file, or a file whose owner a replacement
  // would not keep: only a separate target can be written in place of its
  // old content.
  const int e = errno;
  if (use == OutputUse::separate && (e == EACCES || e == EPERM) && path_kind(target) == PathKind::regular) {
    o.direct = true;
    return stream_open(out, target, OpenMode::write);
  }
  errno = e;
  return -1;
}

bool output_refused() { return errno == EACCES || errno == EPERM || errno == EROFS; }

int output_commit(Output& o, Stream& out) {
  if (o.direct) return stream_close(out);
  return temp_commit(o.temp, out);
}

void output_discard(Output& o, Stream& out) {
  if (o.direct) {
    if (stream_is_open(out)) stream_close(out);
    return;
  }
  temp_discard(o.temp, out);
}

}  // namespace kestrel
