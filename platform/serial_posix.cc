#include "platform/serial.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/replace.h"
#include "platform/signals_posix.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

static_assert(sizeof(struct termios) <= kSerialSavedSize);

constexpr char kLockDir[] = "/var/lock";

struct Speed {
  unsigned baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

const Speed* find_speed(unsigned baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return &s;
  return nullptr;
}

// What the signal handler gives back: for each open port its descriptor,
// its old settings and its lock file, filled before the handler can see the
// slot, so that it does nothing but restore, unlink and re-raise.
constexpr int kSlots = 4;
struct Slot {
  volatile sig_atomic_t used;
  int fd;
  struct termios saved;
  char lock_path[kSerialLockSize];
};
Slot g_slots[kSlots];
int g_open = 0;
EndSignalHandlers g_handlers;
volatile sig_atomic_t g_interrupt = 0;
// While the last packet goes out after an interrupt, the interrupt does not
// stop the write.
bool g_final_write = false;

bool interrupted_now() { return g_interrupt != 0 && !g_final_write; }

// When the first signal came, in milliseconds of the monotonic clock.
volatile std::int64_t g_interrupt_ms = 0;
// One Ctrl-C may arrive twice: a program started under timeout(1) gets
// the signal from timeout and again as a member of its process group. A
// second one this soon is the same keypress, not a user who will not wait.
constexpr std::int64_t kSameSignalMs = 1000;

std::int64_t signal_clock_ms() {
  struct timespec t;
  // clock_gettime may be called in a signal handler; outside the call table,
  // as the handler's other calls are.
  if (::clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000L;
}

extern "C" void on_port_signal(int sig) {
  if (g_interrupt == 0) {
    // The calls in progress return `interrupted`; the caller tells the peer
    // and ends the run itself.
    g_interrupt_ms = signal_clock_ms();
    g_interrupt = sig;
    return;
  }
  if (signal_clock_ms() - g_interrupt_ms < kSameSignalMs) return;
  // A second signal: the user will not wait. Give the ports back as they
  // were and end as the signal ends a process.
  for (Slot& s : g_slots) {
    if (s.used == 0) continue;
    ::ioctl(s.fd, TIOCNXCL, nullptr);
    ::tcsetattr(s.fd, TCSANOW, &s.saved);
    if (s.lock_path[0] != '\0') ::unlink(s.lock_path);
  }
  // The replaced files' own handler does not run: their temporaries go here.
  temp_remove_all_on_signal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void arm(const SerialPort& port) {
  sigset_t old;
  end_signals_block(old);
  for (Slot& s : g_slots) {
    if (s.used != 0) continue;
    s.fd = static_cast<int>(port.handle);
    std::memcpy(&s.saved, port.saved, sizeof s.saved);
    std::memcpy(s.lock_path, port.lock_path, sizeof s.lock_path);
    s.used = 1;
    break;
  }
  // One another part of kestrel handles keeps its handler.
  if (g_open++ == 0) end_signals_install(g_handlers, on_port_signal);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void disarm(const SerialPort& port) {
  sigset_t old;
  end_signals_block(old);
  for (Slot& s : g_slots)
    if (s.used != 0 && s.fd == static_cast<int>(port.handle)) {
      s.used = 0;
      if (--g_open == 0) end_signals_restore(g_handlers);
      break;
    }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Waits for `events` on the port for at most `timeout_ms` (below 0: without
// limit), with the termination signals let through only while it waits, so
// that one arriving just before the wait is not missed.
SerialIo wait_for(SerialPort& port, short events, int timeout_ms) {
  struct pollfd p;
  p.fd = static_cast<int>(port.handle);
  p.events = events;
  p.revents = 0;
  struct timespec t;
  t.tv_sec = timeout_ms / 1000;
  t.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  sigset_t old;
  end_signals_block(old);
  int r = 0;
  if (!interrupted_now()) r = sys.ppoll(&p, 1, timeout_ms < 0 ? nullptr : &t, &old);
  const int e = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (interrupted_now()) return SerialIo::interrupted;
  if (r < 0) {
    port.error = e;
    return SerialIo::error;
  }
  return r == 0 ? SerialIo::timeout : SerialIo::ok;
}

// The process id a lock file holds, as ten digits and a line feed (or as
// any run of digits, as some tools write it); 0 for a file that holds none.
long lock_holder(const char* path) {
  const int fd = sys.openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  char text[32];
  const ssize_t n = sys.read(fd, text, sizeof text - 1);
  sys.close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  long pid = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ' ') continue;
    if (*c < '0' || *c > '9') break;
    pid = pid * 10 + (*c - '0');
    if (pid > 1L << 30) return 0;
  }
  return pid;
}

bool held_here(const char* lock_path) {
  for (const Slot& s : g_slots)
    if (s.used != 0 && std::strcmp(s.lock_path, lock_path) == 0) return true;
  return false;
}

bool process_runs(long pid) { return pid > 0 && (sys.kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// What making the lock file came to.
enum class Made { made, taken, skipped };

// Writes this process's id into the temporary `temp` and links it to the
// lock file's name `path`: the link is the atomic step, of two openers only
// one makes the name (`taken` for the other). `skipped` when the lock
// directory takes no file of this user's.
Made make_lock_file(const char* temp, const char* path, long self) {
  int fd = sys.openat(AT_FDCWD, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0444);
  // One left by an earlier process of this id.
  if (fd < 0 && errno == EEXIST && sys.unlinkat(AT_FDCWD, temp, 0) == 0)
    fd = sys.openat(AT_FDCWD, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0444);
  if (fd < 0) return Made::skipped;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%10ld\n", self);
  const bool written = sys.write(fd, text, static_cast<size_t>(n)) == n;
  const bool closed = sys.close(fd) == 0;
  const bool linked = written && closed && sys.linkat(AT_FDCWD, temp, AT_FDCWD, path, 0) == 0;
  const int e = errno;
  (void)sys.unlinkat(AT_FDCWD, temp, 0);
  if (linked) return Made::made;
  return written && closed && e == EEXIST ? Made::taken : Made::skipped;
}

// Whether the lock file `path` is held by a running process (one of this
// process's own id only when a port here holds it: else it was left by an
// earlier process that had the same id); `busy` with the holder's id then.
bool lock_held(SerialPort& port, const char* path, long holder) {
  const long self = static_cast<long>(getpid());
  if (holder < 0 || !(holder == self ? held_here(path) : process_runs(holder))) return false;
  port.holder = holder;
  port.error = EBUSY;
  return true;
}

// Some tools name the lock of a device in a directory below /dev after its
// path there ("/dev/pts/3": "LCK..pts_3"); a lock of that name held by a
// running process refuses the port too. Empty for a device directly in /dev,
// whose two names are one.
void path_lock_name(const char* device, char* path, std::size_t size) {
  path[0] = '\0';
  constexpr char kDev[] = "/dev/";
  if (std::strncmp(device, kDev, sizeof kDev - 1) != 0) return;
  const char* rest = device + sizeof kDev - 1;
  if (std::strchr(rest, '/') == nullptr) return;
  const int n = std::snprintf(path, size, "%s/LCK..%s", kLockDir, rest);
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    path[0] = '\0';
    return;
  }
  for (char* c = path + sizeof kLockDir + 5; *c != '\0'; ++c)
    if (*c == '/') *c = '_';
}

// Takes the lock file for the device `device` (its real path), or finds it
// held: `busy` with the holder's id. A lock directory this user may not
// write (or that is missing) gives no lock file and no refusal.
SerialOpen take_lock_file(SerialPort& port, const char* device) {
  const char* base = std::strrchr(device, '/');
  base = base == nullptr ? device : base + 1;
  char path[kSerialLockSize];
  char temp[kSerialLockSize];
  const long self = static_cast<long>(getpid());
  if (std::snprintf(path, sizeof path, "%s/LCK..%s", kLockDir, base) >= static_cast<int>(sizeof path) ||
      std::snprintf(temp, sizeof temp, "%s/LTMP.%05ld", kLockDir, self) >= static_cast<int>(sizeof temp))
    return SerialOpen::ok;
  char other[kSerialLockSize];
  path_lock_name(device, other, sizeof other);
  if (other[0] != '\0' && lock_held(port, other, lock_holder(other))) return SerialOpen::busy;
  // A second round when another opener made the name between the look and the link.
  for (int round = 0; round < 2; ++round) {
    const long holder = lock_holder(path);
    if (holder >= 0) {
      if (lock_held(port, path, holder)) return SerialOpen::busy;
      // Left behind by a process that has ended (or by this one): taken over.
      if (sys.unlinkat(AT_FDCWD, path, 0) != 0 && errno != ENOENT) return SerialOpen::ok;
    }
    const Made made = make_lock_file(temp, path, self);
    if (made == Made::made) std::memcpy(port.lock_path, path, sizeof path);
    if (made != Made::taken) return SerialOpen::ok;
  }
  return SerialOpen::ok;
}

void drop_lock_file(SerialPort& port) {
  if (port.lock_path[0] != '\0') (void)sys.unlinkat(AT_FDCWD, port.lock_path, 0);
  port.lock_path[0] = '\0';
}

SerialOpen open_failure(int e) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return SerialOpen::missing;
    case EACCES:
    case EPERM:
      return SerialOpen::denied;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialOpen::busy;
    case ENOTTY:
    case EINVAL:
      return SerialOpen::not_a_port;
    default:
      return SerialOpen::failed;
  }
}

// A failed open: everything taken so far given back, the reason kept.
SerialOpen give_up(SerialPort& port, int e, SerialOpen result) {
  const int fd = static_cast<int>(port.handle);
  if (fd >= 0) {
    if (port.saved_valid) {
      (void)sys.ioctl(fd, TIOCNXCL, nullptr);
      (void)sys.tcsetattr(fd, TCSANOW, reinterpret_cast<const struct termios*>(port.saved));
    }
    sys.close(fd);
  }
  port.handle = -1;
  port.saved_valid = false;
  drop_lock_file(port);
  port.error = e;
  return result;
}

// The name of the group that owns the device, from the group file (read
// here rather than through the C library's name services, which a static
// program cannot load); empty when it is not found, and when the group may
// not both read and write the device (joining it would not help).
void find_group(SerialPort& port, const char* device) {
  port.group[0] = '\0';
  FileStat st;
  if (sys.stat(device, &st) != 0) return;
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return;
  const int fd = sys.open("/etc/group", O_RDONLY, 0);
  if (fd < 0) return;
  static char text[65536];
  std::size_t n = 0;
  for (ssize_t r; n < sizeof text - 1 && (r = sys.read(fd, text + n, sizeof text - 1 - n)) > 0;)
    n += static_cast<std::size_t>(r);
  sys.close(fd);
  text[n] = '\0';
  // Lines of name:password:gid:members.
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    const char* colon = std::strchr(line, ':');
    const char* second = colon != nullptr ? std::strchr(colon + 1, ':') : nullptr;
    if (second != nullptr && static_cast<std::size_t>(colon - line) < sizeof port.group &&
        std::strtoul(second + 1, nullptr, 10) == st.st_gid && second[1] >= '0' && second[1] <= '9') {
      std::memcpy(port.group, line, static_cast<std::size_t>(colon - line));
      port.group[colon - line] = '\0';
      return;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
}

// The advisory lock on the open device, and a look at the terminal's
// exclusive mode: another program that holds it so keeps out every opener
// but the superuser, who is kept out here as well. Before the old settings
// are kept, so that a refusal leaves the other program's mode as it is.
SerialOpen claim(SerialPort& port, int fd) {
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    return give_up(port, e, e == EWOULDBLOCK ? SerialOpen::busy : SerialOpen::failed);
  }
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (sys.ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return give_up(port, EBUSY, SerialOpen::busy);
#endif
  return SerialOpen::ok;
}

}  // namespace

bool serial_speed_known(unsigned baud) { return find_speed(baud) != nullptr; }

SerialOpen serial_open(SerialPort& port, const char* name, unsigned baud) {
  port = SerialPort{};
  const Speed* speed = find_speed(baud);
  if (speed == nullptr) {
    port.error = EINVAL;
    return SerialOpen::bad_speed;
  }
  // The lock file is named after the device itself, whatever link led to it.
  char device[PATH_MAX];
  if (sys.realpath(name, device) == nullptr) {
    const int e = errno;
    if (e == EACCES) find_group(port, name);
    return give_up(port, e, open_failure(e));
  }
  const SerialOpen locked = take_lock_file(port, device);
  if (locked != SerialOpen::ok) return locked;
  // Without waiting for a carrier, and without becoming this process's
  // controlling terminal.
  const int fd = sys.open(device, O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) find_group(port, device);
    return give_up(port, e, open_failure(e));
  }
  port.handle = fd;
  if (const SerialOpen claimed = claim(port, fd); claimed != SerialOpen::ok) return claimed;
  struct termios t;
  if (sys.tcgetattr(fd, &t) != 0) {
    const int e = errno;
    return give_up(port, e, e == ENOTTY || e == EINVAL ? SerialOpen::not_a_port : SerialOpen::failed);
  }
  std::memcpy(port.saved, &t, sizeof t);
  port.saved_valid = true;
  if (sys.ioctl(fd, TIOCEXCL, nullptr) != 0) return give_up(port, errno, SerialOpen::failed);
  // Raw bytes both ways: no echo, no signals from the line, no line-end or
  // case translation, no software or hardware flow control, 8N1.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                                      INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With the port non-blocking, a read with nothing there fails with EAGAIN
  // and one that returns 0 means the line was hung up (no minimum of 0,
  // which would make the two look alike).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed->code) != 0 || cfsetospeed(&t, speed->code) != 0)
    return give_up(port, EINVAL, SerialOpen::bad_speed);
  if (sys.tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errno;
    return give_up(port, e, e == EINVAL ? SerialOpen::bad_speed : SerialOpen::failed);
  }
  // tcsetattr succeeds when any part of the change took: the speed is
  // looked at again, since a port that cannot go that fast keeps its own.
  struct termios now;
  if (sys.tcgetattr(fd, &now) != 0) return give_up(port, errno, SerialOpen::failed);
  if (cfgetospeed(&now) != speed->code) return give_up(port, EINVAL, SerialOpen::bad_speed);
  if (sys.tcflush(fd, TCIOFLUSH) != 0) return give_up(port, errno, SerialOpen::failed);
  arm(port);
  return SerialOpen::ok;
}

void serial_close(SerialPort& port) {
  const int fd = static_cast<int>(port.handle);
  if (fd < 0) return;
  // What could not go out would hold the close until it had. Only what is
  // still queued is dropped: on a pseudo-terminal the flush would also take
  // what has left but the other end has not read yet (the last ACK).
  int queued = 0;
  if (sys.ioctl(fd, TIOCOUTQ, &queued) != 0 || queued > 0) (void)sys.tcflush(fd, TCOFLUSH);
  (void)sys.ioctl(fd, TIOCNXCL, nullptr);
  (void)sys.tcsetattr(fd, TCSANOW, reinterpret_cast<const struct termios*>(port.saved));
  disarm(port);
  sys.close(fd);
  port.handle = -1;
  port.saved_valid = false;
  drop_lock_file(port);
}

SerialIo serial_read(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got, int timeout_ms) {
  got = 0;
  const std::uint64_t deadline = monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (interrupted_now()) return SerialIo::interrupted;
    const ssize_t n = sys.read(static_cast<int>(port.handle), buf, capacity);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return SerialIo::ok;
    }
    if (n == 0) {
      // A terminal reads no end of file: the line was hung up.
      port.error = EIO;
      return SerialIo::error;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      port.error = errno;
      return SerialIo::error;
    }
    const SerialIo w = wait_for(port, POLLIN, timeout_ms < 0 ? -1 : serial_remaining_ms(deadline));
    if (w == SerialIo::timeout) return w;
    if (w != SerialIo::ok) return w;
  }
}

SerialIo serial_write(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms) {
  const std::uint64_t deadline = monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  std::size_t done = 0;
  while (done < n) {
    if (interrupted_now()) return SerialIo::interrupted;
    const ssize_t w = sys.write(static_cast<int>(port.handle), bytes + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      port.error = errno;
      return SerialIo::error;
    }
    const int left = timeout_ms < 0 ? -1 : serial_remaining_ms(deadline);
    if (left == 0) return SerialIo::timeout;
    const SerialIo r = wait_for(port, POLLOUT, left);
    if (r != SerialIo::ok) return r;
  }
  return SerialIo::ok;
}

SerialIo serial_drain(SerialPort& port) {
  if (interrupted_now()) return SerialIo::interrupted;
  if (sys.tcdrain(static_cast<int>(port.handle)) != 0) {
    if (errno == EINTR && interrupted_now()) return SerialIo::interrupted;
    port.error = errno;
    return SerialIo::error;
  }
  return interrupted_now() ? SerialIo::interrupted : SerialIo::ok;
}

SerialIo serial_discard_input(SerialPort& port) {
  if (sys.tcflush(static_cast<int>(port.handle), TCIFLUSH) != 0) {
    port.error = errno;
    return SerialIo::error;
  }
  return SerialIo::ok;
}

void serial_final(bool on) { g_final_write = on; }

int serial_interrupt() { return g_interrupt; }

std::uint64_t monotonic_ms() {
  // A clock that cannot be read (only ever a test's fault) stands still.
  static std::uint64_t last = 0;
  struct timespec t;
  if (sys.clock_gettime(CLOCK_MONOTONIC, &t) != 0) return last;
  const std::uint64_t now = static_cast<std::uint64_t>(t.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(t.tv_nsec / 1000000L);
  if (now > last) last = now;
  return last;
}

}  // namespace kestrel
