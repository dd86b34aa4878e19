/*
 * Carries a temporary file from its creation to the rename over the target, leaving attributes,
 * disarming and directory sync to each system's functions. A TempFile holds the state between
 * calls: the open directory, both names and whether a temporary stands. The target is checked
 * before the temporary is made and again just before the rename, against the same recorded
 * identity. Commit and discard both close the directory last, since removal, disarming and sync
 * still use it.
 */
#include "platform/replace.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

// A name no one can guess: twelve hex digits from the system's random source.
int random_name(char* out) {
  unsigned char bytes[6];
  std::size_t got = 0;
  // One call may deliver fewer bytes than asked or be interrupted, so the loop gathers until all
  // six are there.
  while (got < sizeof bytes) {
    ssize_t n = sys.getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  std::snprintf(out, kTempNameSize, ".kestrel-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                bytes[4], bytes[5]);
  return 0;
}

void close_dir(TempFile& t) {
  if (t.dir >= 0) sys.close(t.dir);
  t.dir = -1;
}

}  // namespace

int temp_open_new(TempFile& t) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = random_name(t.temp) == 0 ? sys.openat(t.dir, t.temp, O_RDWR | O_CREAT | O_EXCL, 0600) : -1;
    if (fd >= 0) {
      t.active = true;
      process_track_temp(&t);
      return fd;
    }
    // Only a name already taken is worth another draw; any other errno, also one from the random
    // source, ends the loop and reaches the caller.
    if (errno != EEXIST) break;
  }
  return -1;
}

TempCommit temp_commit(TempFile& t, Stream& out) {
  int e = 0;
  if (stream_flush(out) != StreamFlush::flushed) e = out.err ? out.err : EIO;
  // Attributes go on before the sync, so that it covers them too.
  if (e == 0) e = temp_keep_attributes(t, out.fd);
  if (e == 0 && t.synced && stream_sync(out) != StreamSync::synced) e = out.err ? out.err : EIO;
  // Closes even after a failure, but the first error is the one kept.
  if (stream_close(out) != 0 && e == 0) e = out.err ? out.err : EIO;
  if (e == 0 && temp_check_name(t) != NameCheck::as_expected) e = errno;
  if (e == 0 && sys.renameat(t.dir, t.temp, t.dir, t.name) != 0) e = errno;
  if (e != 0) {
    temp_discard(t, out);
    errno = e;
    return TempCommit::failed;
  }
  t.active = false;
  process_untrack_temp(&t);
  // Disarming finds its slot by directory descriptor and temporary name, so it must come before
  // the directory is closed.
  temp_disarm(t);
  if (t.synced) temp_sync_directory(t);
  close_dir(t);
  return TempCommit::committed;
}

NameCheck temp_check_name(const TempFile& t) {
  if (!t.expect.known) return NameCheck::as_expected;
  FileStat st;
  if (t.expect.missing) {
    // Nothing there yet, in the very directory that was locked.
    if (sys.fstat(t.dir, &st) != 0) return NameCheck::failed;
    if (st.st_dev != t.expect.dev || st.st_ino != t.expect.ino) {
      errno = EBUSY;
      return NameCheck::failed;
    }
    if (sys.fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EBUSY;
      return NameCheck::failed;
    }
    return errno == ENOENT ? NameCheck::as_expected : NameCheck::failed;
  }
  if (sys.fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A file that was read and has since vanished counts as changed, so ENOENT becomes EBUSY.
    if (errno == ENOENT) errno = EBUSY;
    return NameCheck::failed;
  }
  if (st.st_dev != t.expect.dev || st.st_ino != t.expect.ino) {
    errno = EBUSY;
    return NameCheck::failed;
  }
  return NameCheck::as_expected;
}

// Refuses what may not be replaced: with no_follow, anything at the name
// but a regular file; and a name that is not what the caller read and
// locked. With no_follow, what stands there now is what must stand there
// at the rename.
TargetCheck temp_check_target(TempFile& t) {
  if (t.no_follow) {
    FileStat st;
    if (sys.fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : (st.st_mode & S_IFMT) == 0120000 ? ELOOP : EEXIST;
        return TargetCheck::refused;
      }
      // Overwrites whatever the caller expected; the check before the rename compares against
      // this.
      t.expect = FileIdentity{true, false, static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino)};
    } else if (errno != ENOENT || sys.fstat(t.dir, &st) != 0) {
      return TargetCheck::refused;
    } else {
      t.expect = FileIdentity{true, true, static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino)};
    }
  }
  return temp_check_name(t) == NameCheck::as_expected ? TargetCheck::accepted : TargetCheck::refused;
}

void temp_fail(TempFile& t) {
  const int e = errno;
  close_dir(t);
  errno = e;
}

void temp_discard(TempFile& t, Stream& out) {
  if (stream_is_open(out)) stream_close(out);
  temp_remove(t);
  temp_disarm(t);
  close_dir(t);
}

void temp_remove(TempFile& t) {
  // A second call, or one after the commit, does nothing.
  if (!t.active) return;
  sys.unlinkat(t.dir, t.temp, 0);
  t.active = false;
  process_untrack_temp(&t);
}

}  // namespace kestrel
