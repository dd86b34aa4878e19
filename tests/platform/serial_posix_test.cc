// The serial port over a pseudo-terminal: raw bytes both ways, the old
// settings back on every way out, one opener at a time, and no lock file,
// descriptor or changed setting left behind by a failed open.
#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// A pseudo-terminal: the test holds the master side (the calculator's end
// of the cable), the port under test is the slave.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  // The slave's settings as another opener sees them.
  termios settings() const {
    termios t{};
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
  std::string read_master(std::size_t n) const {
    std::string got;
    const std::uint64_t end = monotonic_ms() + 2000;
    char buf[512];
    while (got.size() < n && monotonic_ms() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string every_byte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

std::string read_all(SerialPort& port, std::size_t n) {
  std::string got;
  unsigned char buf[300];
  while (got.size() < n) {
    std::size_t count = 0;
    if (serial_read(port, buf, sizeof buf, count, 2000) != SerialIo::ok) break;
    got.append(reinterpret_cast<const char*>(buf), count);
  }
  return got;
}

TEST(SerialPort, CarriesEveryByteRawAndGivesTheSettingsBack) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const termios before = pty.settings();
  SerialPort port;
  ASSERT_EQ(serial_open(port, pty.slave.c_str(), 9600), SerialOpen::ok);

  const termios raw = pty.settings();
  EXPECT_EQ(cfgetospeed(&raw), B9600);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

  // Every byte value both ways, XON, XOFF, CR, Ctrl-C and 255 among them.
  const std::string bytes = every_byte();
  ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), 256);
  EXPECT_EQ(read_all(port, 256), bytes);
  ASSERT_EQ(serial_write(port, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 2000), SerialIo::ok);
  ASSERT_EQ(serial_drain(port), SerialIo::ok);
  EXPECT_EQ(pty.read_master(256), bytes);

  // Nothing waiting: the time runs out.
  unsigned char b;
  std::size_t got = 1;
  const std::uint64_t start = monotonic_ms();
  EXPECT_EQ(serial_read(port, &b, 1, got, 60), SerialIo::timeout);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(monotonic_ms() - start, 55u);
  EXPECT_EQ(serial_read(port, &b, 1, got, 0), SerialIo::timeout);

  // What arrived and was not read is dropped.
  ASSERT_EQ(write(pty.master, "xyz", 3), 3);
  usleep(20000);
  EXPECT_EQ(serial_discard_input(port), SerialIo::ok);
  EXPECT_EQ(serial_read(port, &b, 1, got, 30), SerialIo::timeout);

  serial_close(port);
  EXPECT_EQ(port.handle, -1);
  EXPECT_TRUE(same_settings(pty.settings(), before));
  serial_close(port);  // a second close does nothing
}

TEST(SerialPort, OneOpenerAtATimeWithTheLockFileOthersUse) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  SerialPort port;
  ASSERT_EQ(serial_open(port, pty.slave.c_str(), 9600), SerialOpen::ok);
  // The lock file names the device and holds this process's id as ten digits.
  ASSERT_NE(port.lock_path[0], '\0');
  const std::string lock = port.lock_path;
  const std::string base = pty.slave.substr(pty.slave.rfind('/') + 1);
  EXPECT_EQ(lock, "/var/lock/LCK.." + base);
  char want[16];
  std::snprintf(want, sizeof want, "%10ld\n", static_cast<long>(getpid()));
  EXPECT_EQ(read_file(lock), want);

  // A second opener here, and one in another process, are refused and
  // leave the first one's lock as it was.
  SerialPort second;
  EXPECT_EQ(serial_open(second, pty.slave.c_str(), 9600), SerialOpen::busy);
  EXPECT_EQ(second.handle, -1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SerialPort other;
    const SerialOpen r = serial_open(other, pty.slave.c_str(), 9600);
    _exit(r == SerialOpen::busy && other.holder == static_cast<long>(getppid()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was not refused";
  EXPECT_EQ(read_file(lock), want);
  serial_close(port);
  EXPECT_FALSE(file_exists(lock));

  // A lock file whose process has ended is taken over; one of a running
  // process refuses the port.
  const struct {
    const char* what;
    long pid;
    SerialOpen expect;
  } cases[] = {
      {"ended", 0, SerialOpen::ok},
      {"running", static_cast<long>(getppid()), SerialOpen::busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    long pid = c.pid;
    if (pid == 0) {
      const pid_t gone = fork();
      if (gone == 0) _exit(0);
      waitpid(gone, nullptr, 0);
      pid = gone;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    write_file(lock, text);
    SerialPort p;
    EXPECT_EQ(serial_open(p, pty.slave.c_str(), 9600), c.expect);
    if (c.expect == SerialOpen::busy) {
      EXPECT_EQ(p.holder, pid);
    }
    serial_close(p);
    unlink(lock.c_str());
  }

  // The other tools' marks of a port in use refuse it too, also to the
  // superuser: a lock named after the path below /dev, and a holder that
  // put the terminal in exclusive mode without a lock file.
  const std::string path_lock = "/var/lock/LCK.." + pty.slave.substr(5);
  std::string path_named = path_lock;
  for (std::size_t i = std::strlen("/var/lock/LCK.."); i < path_named.size(); ++i)
    if (path_named[i] == '/') path_named[i] = '_';
  ASSERT_NE(path_named, lock);
  char running[16];
  std::snprintf(running, sizeof running, "%10ld\n", static_cast<long>(getppid()));
  write_file(path_named, running);
  SerialPort by_path;
  EXPECT_EQ(serial_open(by_path, pty.slave.c_str(), 9600), SerialOpen::busy);
  EXPECT_EQ(by_path.holder, static_cast<long>(getppid()));
  EXPECT_FALSE(file_exists(lock));
  unlink(path_named.c_str());

  const int holder = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL, nullptr), 0);
  SerialPort exclusive;
  EXPECT_EQ(serial_open(exclusive, pty.slave.c_str(), 9600), SerialOpen::busy);
  EXPECT_EQ(exclusive.handle, -1);
  EXPECT_FALSE(file_exists(lock));
  ASSERT_EQ(ioctl(holder, TIOCNXCL, nullptr), 0);
  SerialPort after;
  EXPECT_EQ(serial_open(after, pty.slave.c_str(), 9600), SerialOpen::ok);
  serial_close(after);
  close(holder);
}

TEST(SerialPort, RefusalsSayWhy) {
  ScopedTempDir dir;
  write_file(dir.file("plain"), "not a port");
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const struct {
    std::string name;
    unsigned baud;
    SerialOpen expect;
  } cases[] = {
      {dir.file("ttyNONE"), 9600, SerialOpen::missing},
      {dir.file("plain"), 9600, SerialOpen::not_a_port},
      {pty.slave, 12345, SerialOpen::bad_speed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPort port;
    EXPECT_EQ(serial_open(port, c.name.c_str(), c.baud), c.expect);
    EXPECT_EQ(port.handle, -1);
    EXPECT_NE(port.error, 0);
  }
  // A device this user may not open names the group that may, and only
  // when that group may read and write it.
  struct stat st;
  ASSERT_EQ(stat(pty.slave.c_str(), &st), 0);
  const group* owner = getgrgid(st.st_gid);
  ASSERT_NE(owner, nullptr);
  for (const mode_t mode : {0660u, 0620u, 0600u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(pty.slave.c_str(), mode), 0);
    ScopedFault fault(Call::open, 1, EACCES);
    SerialPort port;
    EXPECT_EQ(serial_open(port, pty.slave.c_str(), 9600), SerialOpen::denied);
    EXPECT_EQ(port.error, EACCES);
    EXPECT_STREQ(port.group, mode == 0660 ? owner->gr_name : "");
  }
  ASSERT_EQ(chmod(pty.slave.c_str(), st.st_mode & 07777), 0);
}

Call g_failed = Call::any;

TEST(SerialPort, EveryFailingCallLeavesNothingBehind) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const termios before = pty.settings();
  const std::string base = pty.slave.substr(pty.slave.rfind('/') + 1);
  const std::string lock = "/var/lock/LCK.." + base;
  const std::string bytes = every_byte();
  const int descriptors = open_descriptors();
  int failed_opens = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth));
    g_failed = Call::any;
    inject_fault(Call::any, nth, EIO);
    on_fault_call([](int, Call failed) { g_failed = failed; });
    SerialPort port;
    const SerialOpen opened = serial_open(port, pty.slave.c_str(), 9600);
    if (opened == SerialOpen::ok) {
      (void)serial_write(port, reinterpret_cast<const unsigned char*>(bytes.data()), 16, 500);
      unsigned char b[16];
      std::size_t got = 0;
      (void)serial_read(port, b, sizeof b, got, 0);
      serial_close(port);
    }
    const int calls = fault_calls();
    clear_faults();
    tcflush(pty.master, TCIOFLUSH);
    if (opened != SerialOpen::ok) {
      ++failed_opens;
      EXPECT_EQ(port.handle, -1);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    if (g_failed == Call::unlinkat && file_exists(lock)) {
      // A lock file that could not be removed holds this process's id, which
      // the next opener finds ended and takes over.
      unlink(lock.c_str());
    }
    EXPECT_FALSE(file_exists(lock));
    if (g_failed == Call::tcsetattr && opened == SerialOpen::ok) {
      // Only the giving back itself failed.
      const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      tcsetattr(fd, TCSANOW, &before);
      close(fd);
    }
    EXPECT_TRUE(same_settings(pty.settings(), before)) << call_name(g_failed);
    if (nth > calls) break;
  }
  EXPECT_GT(failed_opens, 5);
}

// An open port takes over only the end signals left to their default: one
// the caller ignored (nohup) stays ignored, and closing the port gives the
// others their default back.
TEST(SerialPort, TakesOnlyDefaultSignalsAndGivesThemBack) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    SerialPort port;
    if (serial_open(port, pty.slave.c_str(), 9600) != SerialOpen::ok) _exit(1);
    struct sigaction sa;
    sigaction(SIGHUP, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) _exit(2);
    for (int sig : {SIGINT, SIGTERM}) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) _exit(3);
    }
    serial_close(port);
    for (int sig : {SIGINT, SIGTERM}) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != SIG_DFL) _exit(4);
    }
    sigaction(SIGHUP, nullptr, &sa);
    _exit(sa.sa_handler == SIG_IGN ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no port, 2: ignored taken, 3: not taken, 4, 5: not given back";
}

// Ctrl-C while the port waits: the wait ends with `interrupted` and the
// process goes on; a second one ends it, the settings given back first,
// unless it comes so soon that it is the first one delivered twice.
TEST(SerialPort, CtrlCInterruptsTheWaitAndASecondEndsTheRun) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const termios before = pty.settings();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SerialPort port;
    if (serial_open(port, pty.slave.c_str(), 9600) != SerialOpen::ok) _exit(2);
    (void)!write(ready[1], "o", 1);
    unsigned char b;
    std::size_t got = 0;
    const SerialIo r = serial_read(port, &b, 1, got, 10000);
    const bool first = r == SerialIo::interrupted && serial_interrupt() == SIGINT;
    (void)!write(ready[1], first ? "i" : "x", 1);
    // Interrupted stays: a later wait returns at once.
    if (serial_read(port, &b, 1, got, 10000) != SerialIo::interrupted) _exit(3);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'o');
  EXPECT_FALSE(same_settings(pty.settings(), before));
  kill(child, SIGINT);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'i');
  // The same Ctrl-C again at once (timeout(1) passes it on and the process
  // group gets it too) is not a second one.
  kill(child, SIGINT);
  usleep(200000);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  usleep(1000000);
  kill(child, SIGINT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(same_settings(pty.settings(), before));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace kestrel::test
