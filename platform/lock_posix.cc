#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/notes.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

// Runs that replace the file while this one waits each cost one round; a
// path that never names what was locked ends the wait.
constexpr int kRounds = 1000;

enum class Held { yes, gone, failed };

FileIdentity identity_of(const FileStat& st, bool missing) {
  return FileIdentity{true, missing, static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino)};
}

// After the lock was granted: does `path`, resolved afresh, still name what
// was locked (the file, or for a missing file its absence from the very
// directory that was locked)?
Held still_held(const char* path, const FileIdentity& id) {
  TempFile now;
  if (temp_resolve(path, now) != TempResolve::resolved) return Held::failed;
  now.expect = id;
  const NameCheck rc = temp_check_name(now);
  const int e = errno;
  sys.close(now.dir);
  errno = e;
  if (rc == NameCheck::as_expected) return Held::yes;
  return e == EBUSY || e == ENOENT ? Held::gone : Held::failed;
}

// How long a lock is waited for before the run says so.
constexpr int kQuietWaitMs = 1000;

// The exclusive lock on `fd`: tried without waiting, then again after
// growing pauses, and after a second of them waited for with the line said
// (once a run: `said`).
int take_lock(int fd, const std::string& waiting_line, bool& said) {
  int rc = 0;
  for (int waited = 0, pause = 1; waited < kQuietWaitMs; waited += pause, pause = pause < 50 ? pause * 2 : 50) {
    while ((rc = sys.flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0 || errno != EWOULDBLOCK) return rc;
    if (sys.poll_one(-1, 0, pause) < 0 && errno != EINTR) return -1;
  }
  if (!waiting_line.empty() && !said) note_write(waiting_line);
  said = true;
  while ((rc = sys.flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return rc;
}

}  // namespace

LockResult lock_file(FileLock& l, const char* path) {
  bool said = false;
  for (int round = 0; round < kRounds; ++round) {
    // Where the file is, or will be made: links followed as the replacement follows them.
    TempFile where;
    if (temp_resolve(path, where) != TempResolve::resolved) return LockResult::failed;
    int fd = sys.openat(where.dir, where.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0 && errno != ENOENT) {
      const int e = errno;
      sys.close(where.dir);
      // A link put there since it was looked at: look again.
      if (e == ELOOP) continue;
      errno = e;
      return LockResult::failed;
    }
    const bool missing = fd < 0;
    // No file yet: its directory stands for it, so that two runs creating
    // it do not both start from nothing.
    if (missing) {
      fd = where.dir;
    } else {
      sys.close(where.dir);
    }
    // A run that replaced the file meanwhile is waited for without a second line.
    const int rc = take_lock(fd, l.waiting_line, said);
    FileStat st;
    const int looked = rc == 0 ? sys.fstat(fd, &st) : rc;
    const FileIdentity id = looked == 0 ? identity_of(st, missing) : FileIdentity{};
    const Held h = looked == 0 ? still_held(path, id) : Held::failed;
    if (h == Held::yes) {
      l.fd = fd;
      l.id = id;
      return LockResult::held;
    }
    const int e = errno;
    sys.close(fd);
    errno = e;
    if (h == Held::failed) return LockResult::failed;
    // Replaced, created or removed while this run waited: lock what is there now.
  }
  errno = EAGAIN;
  return LockResult::failed;
}

bool lock_gave_up() { return errno == EAGAIN; }

void unlock_file(FileLock& l) {
  if (l.fd >= 0) sys.close(l.fd);
  l.fd = -1;
  l.id = FileIdentity{};
}

}  // namespace kestrel
