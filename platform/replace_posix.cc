#include "platform/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/signals_posix.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

// What the signal handler removes: a directory and a name prepared before
// the handler is armed, so that it does nothing but unlink, restore and
// re-raise.
constexpr int kSignalSlots = 2;
int g_signal_dirs[kSignalSlots];
char g_signal_names[kSignalSlots][kTempNameSize];
volatile sig_atomic_t g_signal_used[kSignalSlots];
EndSignalHandlers g_handlers;
int g_armed = 0;

void remove_signal_slots() {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signal_used[i]) unlinkat(g_signal_dirs[i], g_signal_names[i], 0);
}

extern "C" void on_signal(int sig) {
  remove_signal_slots();
  signal(sig, SIG_DFL);
  raise(sig);
}

void arm(const TempFile& t) {
  for (int i = 0; i < kSignalSlots; ++i) {
    if (g_signal_used[i]) continue;
    g_signal_dirs[i] = t.dir;
    std::memcpy(g_signal_names[i], t.temp, sizeof t.temp);
    g_signal_used[i] = 1;
    break;
  }
  // Only the default action, ending the process, gets the handler that
  // removes the temporary first.
  if (g_armed++ == 0) end_signals_install(g_handlers, on_signal);
}

// A path that names no file in a directory ("", "x/", "x/.."): -1 with
// the system's own reason for it, from a look at the path itself, so that
// "a.txt/" is not a directory and a missing "nod/" does not exist.
int no_file_in_directory(int at, const char* path, std::size_t len) {
  char buf[4096 + 1];
  FileStat st;
  if (len == 0) {
    errno = ENOENT;
  } else if (len >= sizeof buf) {
    errno = ENAMETOOLONG;
  } else {
    std::memcpy(buf, path, len);
    buf[len] = '\0';
    if (sys.fstatat(at, buf, &st, 0) == 0) errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
  }
  return -1;
}

// Opens the directory part of `path` (relative to `at`, "." when there is
// none) and leaves the last component in `name`. -1 with errno set.
int open_parent(int at, const char* path, std::size_t len, char* name) {
  std::size_t slash = len;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  const std::size_t base = len - slash;
  if (base == 0) return no_file_in_directory(at, path, len);
  if (base >= static_cast<std::size_t>(kFileNameSize)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, path + slash, base);
  name[base] = '\0';
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return no_file_in_directory(at, path, len);
  const char* dir = ".";
  char buf[4096 + 1];
  if (slash > 0) {
    // The directory part with its own zero: a link's text is at most a page.
    std::size_t dlen = slash == 1 ? 1 : slash - 1;  // "/x" keeps its root
    if (dlen >= sizeof buf) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(buf, path, dlen);
    buf[dlen] = '\0';
    dir = buf;
  }
  int fd = sys.openat(at, dir, O_RDONLY | O_DIRECTORY, 0);
  // A directory that may be searched but not listed still holds the file;
  // it only cannot be synced.
  if (fd < 0 && errno == EACCES) fd = sys.openat(at, dir, O_PATH | O_DIRECTORY, 0);
  return fd;
}

// The access ACL and the user's own attributes go with the content, so
// that a replacement neither gives the owning group the named users' rights
// nor takes theirs away; the other name spaces belong to the system.
constexpr char kAccessAcl[] = "system.posix_acl_access";
bool carried(const char* name) { return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, kAccessAcl) == 0; }
char g_attribute_value[65536];

// The names of the file's attributes, the list sized by asking first (a
// file may carry many): its length, or -1 with errno set.
ssize_t attribute_names(int fd, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = sys.flistxattr(fd, nullptr, 0);
    if (size <= 0) return size;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = sys.flistxattr(fd, names.data(), names.size());
    // Another name added between the two calls: ask again.
    if (n >= 0 || errno != ERANGE) return n;
  }
}

// Copies the carried attributes of the target to the temporary open on
// `fd`, the access ACL last, so that the mode comes from the ACL itself
// (its group bits from the ACL's mask); an ACL the temporary inherited from
// its directory's default ACL goes when the target had none. 0, or the
// errno of the failure.
int keep_extended_attributes(const TempFile& t, int fd) {
  const int from = sys.openat(t.dir, t.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
  // A target this run may not read has no attributes it could read either.
  if (from < 0) return errno == EACCES ? 0 : errno;
  int e = 0;
  std::vector<char> names;
  ssize_t n = attribute_names(from, names);
  if (n < 0) {
    // A file system without extended attributes has nothing to carry.
    e = errno == ENOTSUP ? 0 : errno;
    n = 0;
  }
  bool had_acl = false;
  for (int pass = 0; pass < 2 && e == 0; ++pass) {
    for (ssize_t i = 0; i < n && e == 0; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
      const char* name = names.data() + i;
      const bool acl = std::strcmp(name, kAccessAcl) == 0;
      if (!carried(name) || acl != (pass == 1)) continue;
      had_acl = had_acl || acl;
      const ssize_t v = sys.fgetxattr(from, name, g_attribute_value, sizeof g_attribute_value);
      if (v < 0 || sys.fsetxattr(fd, name, g_attribute_value, static_cast<size_t>(v), 0) != 0) e = errno;
    }
  }
  if (e == 0 && !had_acl && sys.fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) e = errno;
  if (sys.close(from) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace

// The directory and name of the file a word finally names: symbolic links
// are followed step by step, so that the link stays a link and the file it
// points to is replaced (or, for a dangling link, created).
TempResolve temp_resolve(const char* word, TempFile& t) {
  t.dir = open_parent(AT_FDCWD, word, std::strlen(word), t.name);
  if (t.dir < 0) return TempResolve::failed;
  if (t.no_follow) return TempResolve::resolved;
  for (int hops = 0;; ++hops) {
    char link[4096];
    ssize_t n = sys.readlinkat(t.dir, t.name, link, sizeof link);
    if (n < 0) {
      // Not a link, or nothing there yet: this is the file.
      if (errno == EINVAL || errno == ENOENT) return TempResolve::resolved;
    } else if (hops >= 40) {
      errno = ELOOP;
    } else if (static_cast<std::size_t>(n) >= sizeof link) {
      errno = ENAMETOOLONG;
    } else {
      int next = open_parent(t.dir, link, static_cast<std::size_t>(n), t.name);
      if (next >= 0) {
        sys.close(t.dir);
        t.dir = next;
        continue;
      }
    }
    temp_fail(t);
    return TempResolve::failed;
  }
}

void temp_disarm(const TempFile& t) {
  // Block the signals while the slot changes, so the handler never sees half a name.
  sigset_t old;
  end_signals_block(old);
  bool found = false;
  for (int i = 0; i < kSignalSlots && !found; ++i)
    if (g_signal_used[i] && g_signal_dirs[i] == t.dir && std::strcmp(g_signal_names[i], t.temp) == 0) {
      g_signal_used[i] = 0;
      found = true;
    }
  if (found && --g_armed == 0) end_signals_restore(g_handlers);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void temp_remove_all_on_signal() { remove_signal_slots(); }

TempCreate temp_create(TempFile& t, const char* target_word, Stream& out, bool synced) {
  t.synced = synced;
  if (temp_resolve(target_word, t) != TempResolve::resolved) return TempCreate::failed;
  if (temp_check_target(t) != TargetCheck::accepted) {
    temp_fail(t);
    return TempCreate::failed;
  }
  FileStat st;
  const bool existing = sys.fstatat(t.dir, t.name, &st, 0) == 0 && S_ISREG(st.st_mode);
  if (existing) {
    // Written in place, the target would be opened for writing; one that
    // refuses that open is refused here too, before anything is written.
    int fd = sys.openat(t.dir, t.name, O_WRONLY | O_NONBLOCK | (t.no_follow ? O_NOFOLLOW : 0), 0);
    if (fd < 0) {
      temp_fail(t);
      return TempCreate::failed;
    }
    sys.close(fd);
  }
  // A signal between making the temporary and arming the handler waits
  // for the handler.
  sigset_t old;
  end_signals_block(old);
  int fd = temp_open_new(t);
  if (fd < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    temp_fail(t);
    return TempCreate::failed;
  }
  // Owner and group first: a file whose owner this run cannot keep is
  // refused before any work is done (EPERM).
  FileStat mine;
  if (existing && (sys.fstat(fd, &mine) != 0 || ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
                                                 sys.fchown(fd, st.st_uid, st.st_gid) != 0))) {
    int e = errno;
    sys.close(fd);
    temp_remove(t);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    temp_fail(t);
    return TempCreate::failed;
  }
  arm(t);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  stream_attach(out, fd, true, true);
  return TempCreate::created;
}

int temp_keep_attributes(const TempFile& t, int fd) {
  FileStat st, mine;
  if (sys.fstatat(t.dir, t.name, &st, 0) == 0) {
    if (sys.fstat(fd, &mine) != 0) return errno;
    // Only the owner's own files (in one of the owner's groups) or root
    // can be replaced with the same owner and group.
    if ((st.st_uid != mine.st_uid || st.st_gid != mine.st_gid) && sys.fchown(fd, st.st_uid, st.st_gid) != 0)
      return errno;
    // The replacement keeps the old file's permissions, without set-id
    // bits, and its access ACL and own attributes.
    if (sys.fchmod(fd, st.st_mode & 0777) != 0) return errno;
    return keep_extended_attributes(t, fd);
  }
  // The target is there but cannot be looked at: its bits are unknown.
  if (errno != ENOENT) return errno;
  mode_t mask = sys.umask(0);
  sys.umask(mask);
  return sys.fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
}

// EINVAL on file systems that cannot sync a directory: nothing to do.
void temp_sync_directory(const TempFile& t) { sys.fsync(t.dir); }

}  // namespace kestrel
