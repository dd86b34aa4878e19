#include "platform/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

// What the signal handler removes: paths prepared before the handler is
// armed, so that it does nothing but unlink, restore and re-raise.
constexpr int kSignalSlots = 2;
char g_signal_paths[kSignalSlots][PATH_MAX];
volatile sig_atomic_t g_signal_used[kSignalSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_old_actions[3];
int g_armed = 0;

extern "C" void on_signal(int sig) {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signal_used[i]) unlink(g_signal_paths[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void arm(TempFile& t) {
  for (int i = 0; i < kSignalSlots; ++i) {
    if (g_signal_used[i]) continue;
    std::memcpy(g_signal_paths[i], t.path, sizeof t.path);
    g_signal_used[i] = 1;
    break;
  }
  if (g_armed++ > 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_old_actions[i]);
}

void disarm(TempFile& t) {
  // Block the signals while the slot changes, so the handler never sees half a path.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  bool found = false;
  for (int i = 0; i < kSignalSlots && !found; ++i)
    if (g_signal_used[i] && std::strcmp(g_signal_paths[i], t.path) == 0) {
      g_signal_used[i] = 0;
      found = true;
    }
  if (found && --g_armed == 0)
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The file a word finally names: a symbolic link is followed, so that the
// link stays a link and the file it points to is replaced.
void resolve_target(const char* word, char* out) {
  char buf[PATH_MAX];
  if (realpath(word, buf) != nullptr) {
    std::snprintf(out, PATH_MAX, "%s", buf);
    return;
  }
  // Not there yet, or a dangling link: the word itself.
  std::snprintf(out, PATH_MAX, "%s", word);
}

// Directory part of a path, "." when it has none.
void directory_of(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, PATH_MAX, ".");
  } else if (slash == path) {
    std::snprintf(out, PATH_MAX, "/");
  } else {
    std::snprintf(out, PATH_MAX, "%.*s", static_cast<int>(slash - path), path);
  }
}

void sync_directory(const char* file) {
  char dir[PATH_MAX];
  directory_of(file, dir);
  int fd = sys.open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  sys.fsync(fd);  // EINVAL on file systems that cannot sync a directory: nothing to do
  sys.close(fd);
}

unsigned long g_counter = 0;

}  // namespace

int temp_create(TempFile& t, const char* target_word, Stream& out) {
  resolve_target(target_word, t.target);
  struct stat st;
  if (sys.stat(t.target, &st) == 0) {
    // The old code emptied the target by opening it for writing; a target
    // that could not be opened so is refused before anything is written.
    if (S_ISREG(st.st_mode)) {
      int fd = sys.open(t.target, O_WRONLY | O_NONBLOCK, 0);
      if (fd < 0) return -1;
      sys.close(fd);
    }
  }
  char dir[PATH_MAX];
  directory_of(t.target, dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long n = (static_cast<unsigned long>(getpid()) << 16) ^ (++g_counter * 2654435761UL);
    int len = std::snprintf(t.path, sizeof t.path, "%s/.kestrel-%06lx", dir, n & 0xFFFFFFUL);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof t.path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = sys.open(t.path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      t.active = true;
      process_track_temp(&t);
      arm(t);
      stream_attach(out, fd, true, true);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int temp_commit(TempFile& t, Stream& out) {
  int e = 0;
  if (stream_sync(out) != 0) e = out.err;
  if (stream_close(out) != 0 && e == 0) e = out.err ? out.err : EIO;
  if (e == 0) {
    struct stat st;
    if (sys.stat(t.target, &st) == 0) {
      // The replacement keeps the old file's permissions, without set-id bits.
      if (sys.chmod(t.path, st.st_mode & 0777) != 0) e = errno;
      // Keeping the owner is only possible for the owner's own files or root.
      if (e == 0) (void)sys.chown(t.path, st.st_uid, st.st_gid);
    } else if (errno == ENOENT) {
      mode_t mask = umask(0);
      umask(mask);
      if (sys.chmod(t.path, 0666 & ~mask) != 0) e = errno;
    } else {
      // The target is there but cannot be looked at: its bits are unknown.
      e = errno;
    }
  }
  if (e == 0 && sys.rename(t.path, t.target) != 0) e = errno;
  if (e != 0) {
    temp_remove(t);
    disarm(t);
    errno = e;
    return -1;
  }
  t.active = false;
  process_untrack_temp(&t);
  disarm(t);
  sync_directory(t.target);
  return 0;
}

void temp_discard(TempFile& t, Stream& out) {
  if (stream_is_open(out)) stream_close(out);
  temp_remove(t);
  disarm(t);
}

void temp_remove(TempFile& t) {
  if (!t.active) return;
  sys.unlink(t.path);
  t.active = false;
  process_untrack_temp(&t);
}

}  // namespace kestrel
