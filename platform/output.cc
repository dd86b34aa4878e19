/*
 * Opening an output picks one of three routes, and `direct` and `copy_to` record it for the commit
 * or discard that ends it: straight into a non-regular target, through a temporary that takes the
 * target's name, or through a nameless temporary copied into an already open descriptor. The path
 * questions report what the system sees at that moment, so an answer can be outdated by the time a
 * file is opened.
 */
#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/spool.h"
#include "platform/stream.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

// `errno` is read when `rc` reports failure, so nothing that could change it may run between the
// stat and this call. ENOTDIR counts as no file: with `a` a regular file, `a/b` names nothing.
PathKind kind_of(int rc, const FileStat& st) {
  if (rc != 0) return (errno == ENOENT || errno == ENOTDIR) ? PathKind::none : PathKind::unknown;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

void close_copy(Output& o) {
  if (o.copy_to >= 0) sys.close(o.copy_to);
  o.copy_to = -1;
}

// The finished result, from the start of its nameless temporary, into the
// descriptor it was built for.
int copy_result(Output& o, Stream& out) {
  // `e` keeps the first error and makes the later steps fall through, yet both descriptors are
  // still closed. The target is emptied only after the flush and the seek have succeeded, so a
  // result that never reached the temporary leaves the old content alone.
  int e = 0;
  if (stream_flush(out) != StreamFlush::flushed) e = out.err ? out.err : EIO;
  if (e == 0 && sys.lseek(out.fd, 0, SEEK_SET) != 0) e = errno;
  if (e == 0 && o.truncate && sys.ftruncate(o.copy_to, 0) != 0) e = errno;
  while (e == 0) {
    const ssize_t n = sys.read(out.fd, out.buf, kStreamBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) e = errno;
      break;
    }
    if (!write_all(o.copy_to, out.buf, static_cast<std::size_t>(n))) e = errno;
  }
  stream_close(out);
  const int fd = o.copy_to;
  o.copy_to = -1;
  // Some file systems report a failed write only at close, so this counts as a failure unless an
  // earlier error is already held.
  if (sys.close(fd) != 0 && e == 0) e = errno;
  if (e == 0) return 0;
  errno = e;
  return -1;
}

// Why the output could not be opened, from the failed call's errno (kept).
OutputOpen failure() {
  const int e = errno;
  return e == EACCES || e == EPERM || e == EROFS || e == EBUSY ? OutputOpen::refused : OutputOpen::failed;
}

}  // namespace

PathKind path_kind(const char* path) {
  FileStat st;
  int rc = sys.stat(path, &st);
  return kind_of(rc, st);
}

bool path_is_link(const char* path) {
  char c;
  // One byte is enough: readlinkat cuts the link's text to fit, and fails on a name that is no
  // link.
  return sys.readlinkat(AT_FDCWD, path, &c, 1) >= 0;
}

bool same_existing_file(const char* a, const char* b) {
  FileStat sa, sb;
  return sys.stat(a, &sa) == 0 && sys.stat(b, &sb) == 0 && same_identity(sa, sb);
}

bool stream_reads_path(const Stream& s, const char* path) {
  FileStat ss, sp;
  return sys.fstat(s.fd, &ss) == 0 && sys.stat(path, &sp) == 0 && same_identity(ss, sp);
}

bool descriptor_has_name(int fd, const char* word) {
  TempFile where;
  if (temp_resolve(word, where) != TempResolve::resolved) return false;
  FileStat named, open;
  const bool same = sys.fstatat(where.dir, where.name, &named, 0) == 0 && sys.fstat(fd, &open) == 0 &&
                    same_identity(named, open);
  sys.close(where.dir);
  return same;
}

bool stream_reads_identity(const Stream& s, const FileIdentity& id) {
  if (!id.known || id.missing) return true;
  FileStat st;
  return sys.fstat(s.fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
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

OutputOpen output_open_copy(Output& o, int fd, Stream& out) {
  const int temp = nameless_file();
  if (temp < 0) return OutputOpen::failed;
  o.direct = false;
  // Set only once the temporary exists: on failure `fd` still belongs to the caller, afterwards to
  // `o`, which closes it at commit or discard.
  o.copy_to = fd;
  stream_attach(out, temp, true, true);
  return OutputOpen::opened;
}

OutputOpen output_open(Output& o, const char* target, Stream& out, OutputUse use, const FileIdentity& expect) {
  const bool named = use == OutputUse::data_named;
  o.direct = false;
  o.copy_to = -1;
  o.truncate = false;
  o.temp.no_follow = named;
  o.temp.expect = expect;
  // A name the data chose is never opened unless it is a regular file.
  if (!named && path_kind(target) == PathKind::other) {
    o.direct = true;
    return stream_open(out, target, OpenMode::write) == StreamOpen::opened ? OutputOpen::opened : failure();
  }
  if (temp_create(o.temp, target, out, use == OutputUse::replace) == TempCreate::created) return OutputOpen::opened;
  // A directory that takes no new file, or a file whose owner a replacement
  // would not keep: only a separate target can be written in place of its
  // old content, and only with the finished result.
  const int e = errno;
  // Example: /d/f is writable but /d takes no new file, so creating the temporary gives EACCES;
  // /d/f itself is opened, the result is built aside, and the commit empties and fills it. `e` is
  // saved first because path_kind may overwrite errno.
  if (use != OutputUse::replace && (e == EACCES || e == EPERM) && path_kind(target) == PathKind::regular) {
    const int fd = sys.open(target, O_WRONLY | O_NONBLOCK | (named ? O_NOFOLLOW : 0), 0);
    if (fd < 0) return failure();
    if (output_open_copy(o, fd, out) != OutputOpen::opened) {
      const OutputOpen r = failure();
      const int e2 = errno;
      sys.close(fd);
      errno = e2;
      return r;
    }
    o.truncate = true;
    return OutputOpen::opened;
  }
  errno = e;
  return failure();
}

OutputCommit output_commit(Output& o, Stream& out) {
  int rc = 0;
  if (o.direct) {
    rc = stream_close(out);
  } else if (o.copy_to >= 0) {
    rc = copy_result(o, out);
  } else {
    rc = temp_commit(o.temp, out) == TempCommit::committed ? 0 : -1;
  }
  return rc == 0 ? OutputCommit::done : OutputCommit::failed;
}

void output_discard(Output& o, Stream& out) {
  // A discard before the commit never reaches the truncation, so a target on the copy route keeps
  // its old content.
  if (o.direct || o.copy_to >= 0) {
    if (stream_is_open(out)) stream_close(out);
    close_copy(o);
    return;
  }
  temp_discard(o.temp, out);
}

}  // namespace kestrel
