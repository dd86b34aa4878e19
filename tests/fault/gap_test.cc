// The gaps between reading a file and replacing it, made to happen every
// time: a wrapped system call acts at a named step of the run (the first
// read of the source, the making of the temporary, the opening of the
// target's directory) as another user or process would, and the run must
// then replace nothing it did not read. Beside them the runs that start
// with descriptors closed, a lock that never comes, a capture's name that
// is a FIFO, a hand-back pipe nobody reads, parallel merges through a
// dangling link, a merge fed by a pipe while another run holds the file,
// and a failed job whose target is standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "platform/process.h"
#include "platform/sys.h"
#include "samples.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// --- steps at which the test acts --------------------------------------------------

enum class Step {
  first_read,        // the first read of any file: the source is open (and locked)
  temp_made,         // just after the temporary was created
  directory_opened,  // just after the first directory was opened relative to the current one
  locked,            // every time a lock was granted
  opening,           // just before a file is opened by its name for reading only
};

Step g_step;
std::function<void()> g_act;
bool g_done;

void act_at(Step s) {
  if (g_done || s != g_step) return;
  g_done = s != Step::locked;
  g_act();
}

int hooked_flock(int fd, int op) {
  const int rc = kRealSysCalls.flock(fd, op);
  if (rc == 0 && (op & LOCK_EX) != 0) act_at(Step::locked);
  return rc;
}

ssize_t hooked_read(int fd, void* b, size_t n) {
  act_at(Step::first_read);
  return kRealSysCalls.read(fd, b, n);
}
int hooked_open(const char* p, int f, mode_t m) {
  if ((f & O_ACCMODE) == O_RDONLY && (f & (O_CREAT | O_DIRECTORY)) == 0) act_at(Step::opening);
  return kRealSysCalls.open(p, f, m);
}
int hooked_openat(int d, const char* p, int f, mode_t m) {
  const int fd = kRealSysCalls.openat(d, p, f, m);
  if (fd >= 0 && (f & O_CREAT) != 0 && (f & O_EXCL) != 0) act_at(Step::temp_made);
  if (fd >= 0 && d == AT_FDCWD && (f & O_DIRECTORY) != 0) act_at(Step::directory_opened);
  return fd;
}

// Runs the driver in a child with the action hooked in at `step`.
ChildResult run_with_act(const ScopedTempDir& dir, const std::vector<std::string>& args, Step step,
                         std::function<void()> act) {
  return run_driver_in_child(dir.path, args, [step, act] {
    g_step = step;
    g_act = act;
    g_done = false;
    sys.read = hooked_read;
    sys.open = hooked_open;
    sys.openat = hooked_openat;
    sys.flock = hooked_flock;
    alarm(20);  // a run that never ends is ended
  });
}

void relink(const std::string& link, const std::string& to) {
  unlink(link.c_str());
  ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
}

std::vector<std::string> temporaries_in(const std::string& path) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".kestrel-", 0) == 0) found.push_back(name);
  }
  return found;
}

const std::string kVictim = "%%HP: T(3)A(R)F(,);\r\nthe victim's own\r\n";
const std::string kSource = samples::kTransfer;

// A directory link in a shared directory turned by another user once the
// run has opened (and locked) its file: the run reads one file and must
// not replace another. `s` points at the attacker's directory `a` first,
// then at the victim's `v`; both hold the same names.
TEST(Gaps, DirectoryLinkTurnedAfterTheRead) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"in place", {"s/f.txt", "/T48:3"}},
      {"removal in place", {"s/lib.app", "/APPDEL:B"}},
      {"merge", {"src.txt", "s/lib.app", "/APP:N", "/MERGE"}},
      {"link entry", {"src.txt", "s/lib.app", "/APP:L", "/LINK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    for (const char* d : {"a", "v"}) {
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
      write_file(dir.file(std::string(d) + "/f.txt"), d[0] == 'a' ? kSource : kVictim);
      write_file(dir.file(std::string(d) + "/lib.app"), d[0] == 'a' ? samples::kApp : samples::kApp + kVictim);
      chmod(dir.file(std::string(d) + "/f.txt").c_str(), 0600);
    }
    write_file(dir.file("src.txt"), kSource);
    relink(dir.file("s"), "a");
    const ChildResult r = run_with_act(dir, c.args, Step::first_read, [&] { relink(dir.file("s"), "v"); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("v/f.txt")), kVictim);
    EXPECT_EQ(read_file(dir.file("v/lib.app")), samples::kApp + kVictim);
    EXPECT_EQ(read_file(dir.file("a/f.txt")), kSource);
    EXPECT_EQ(read_file(dir.file("a/lib.app")), samples::kApp);
    EXPECT_TRUE(temporaries_in(dir.file("a")).empty());
    EXPECT_TRUE(temporaries_in(dir.file("v")).empty());
  }
}

// Another file put in the place of the one read, after the temporary was
// made in the held directory: not replaced, and the run says so.
TEST(Gaps, FileSwappedBeforeTheRename) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"f.txt", "/T48:3"}, std::vector<std::string>{"f.txt", "./f.txt", "/T48:3"}}) {
    SCOPED_TRACE(args.size());
    ScopedTempDir dir;
    write_file(dir.file("f.txt"), kSource);
    write_file(dir.file("other"), kVictim);
    const ChildResult r = run_with_act(dir, args, Step::temp_made,
                                       [&] { rename(dir.file("other").c_str(), dir.file("f.txt").c_str()); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("f.txt")), kVictim);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
  }
}

// A capture's name made a link to another user's file: before the target's
// directory is looked into, or after the temporary was made. The link and
// the file it names stay as they were.
TEST(Gaps, CaptureNameTurnedIntoALink) {
  for (Step step : {Step::directory_opened, Step::temp_made}) {
    SCOPED_TRACE(static_cast<int>(step));
    ScopedTempDir dir;
    write_file(dir.file("cap.bin"), samples::kCapture);
    write_file(dir.file("victim"), kVictim);
    const ChildResult r = run_with_act(dir, {"cap.bin", "/T28:3", "/PNAME"}, step,
                                       [&] { relink(dir.file("PROG.TXT"), "victim"); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("victim")), kVictim);
    char to[16] = {};
    EXPECT_EQ(readlink(dir.file("PROG.TXT").c_str(), to, sizeof to - 1), 6);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"PROG.TXT", "cap.bin", "victim"}));
  }
}

// SIGTERM, SIGINT or SIGHUP the moment the temporary exists: the run ends
// by the signal and leaves no temporary.
TEST(Gaps, SignalRightAfterTheTemporaryIsMade) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScopedTempDir dir;
    write_file(dir.file("f.txt"), kSource);
    const ChildResult r = run_with_act(dir, {"f.txt", "/T48:3"}, Step::temp_made, [sig] { kill(getpid(), sig); });
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(read_file(dir.file("f.txt")), kSource);
  }
}

// --- the built program with descriptors of its own choosing --------------------------

struct Started {
  pid_t pid = -1;
};

// Starts kestrel in `cwd` with standard input and output on the null
// device; `fds` arranges the child's descriptors further (descriptor 3 is
// closed, and those above it, unless kept: `first_closed`). A run that does not end within 20 seconds is
// ended by SIGALRM.
Started start(const std::string& cwd, const std::vector<std::string>& args, const std::function<void()>& fds,
              int first_closed = 3) {
  Started s;
  s.pid = fork();
  if (s.pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (null > 2) close(null);
    fds();
    for (int fd = first_closed; fd < 64; ++fd) close(fd);
    alarm(20);
    std::vector<char*> argv{const_cast<char*>(KESTREL_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTREL_BIN, argv.data());
    _exit(127);
  }
  return s;
}

ChildResult finish(const Started& s) {
  ChildResult r;
  int status = 0;
  if (waitpid(s.pid, &status, 0) != s.pid) return r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ChildResult run_bin(
    const std::string& cwd, const std::vector<std::string>& args, const std::function<void()>& fds = [] {},
    int first_closed = 3) {
  return finish(start(cwd, args, fds, first_closed));
}

// With standard output (or all three) closed, no file of the run takes
// descriptor 1, and a result meant for standard output is refused rather
// than lost in the null device that stands in for it: message 1, nothing
// written, no temporary left. A job in place writes no standard output.
TEST(Gaps, ClosedStandardDescriptors) {
  const std::string converted = [] {
    ScopedTempDir d;
    write_file(d.file("f.txt"), kSource);
    run_bin(d.path, {"f.txt", "/T48:3"});
    return read_file(d.file("f.txt"));
  }();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int closed;  // 1: standard output closed; 2: all three; 3: standard error alone; 4: standard input alone
    int code;
    std::string lib, f;
    std::string note;  // what standard error must hold
  } cases[] = {
      {"extract to /dev/stdout",
       {"lib.app", "/dev/stdout", "/EPP3:A"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: /dev/stdout: standard output is closed; redirect it or name a target file\n"},
      {"extract to /dev/fd/1",
       {"lib.app", "/dev/fd/1", "/EPP3:A"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: /dev/fd/1: standard output is closed; redirect it or name a target file\n"},
      {"extract to /proc/self/fd/1",
       {"lib.app", "/proc/self/fd/1", "/EPP3:A"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: /proc/self/fd/1: standard output is closed; redirect it or name a target file\n"},
      {"removal to /dev/fd/1",
       {"lib.app", "/dev/fd/1", "/APPDEL:A"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: /dev/fd/1: standard output is closed; redirect it or name a target file\n"},
      {"removal to /dev/stdout",
       {"lib.app", "/dev/stdout", "/APPDEL:A"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: /dev/stdout: standard output is closed; redirect it or name a target file\n"},
      {"conversion to -",
       {"f.txt", "-", "/T48:3"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: -: standard output is closed; redirect it or name a target file\n"},
      {"filter",
       {"-", "/T48:3"},
       1,
       1,
       samples::kApp,
       kSource,
       "kestrel: -: standard output is closed; redirect it or name a target file\n"},
      {"shell mode says nothing on standard error",
       {"lib.app", "/dev/stdout", "/EPP3:A", "/SHELL"},
       1,
       1,
       samples::kApp,
       kSource,
       ""},
      {"conversion to /dev/stderr, standard error closed",
       {"f.txt", "/dev/stderr", "/T48:3"},
       3,
       1,
       samples::kApp,
       kSource,
       ""},
      {"conversion to /dev/fd/2, standard error closed",
       {"f.txt", "/dev/fd/2", "/T48:3"},
       3,
       1,
       samples::kApp,
       kSource,
       ""},
      {"extract to /proc/self/fd/2, standard error closed",
       {"lib.app", "/proc/self/fd/2", "/EPP3:A"},
       3,
       1,
       samples::kApp,
       kSource,
       ""},
      {"extract to /proc/self/fd/0, standard input closed",
       {"lib.app", "/proc/self/fd/0", "/EPP3:A"},
       4,
       1,
       samples::kApp,
       kSource,
       "kestrel: /proc/self/fd/0: standard input is closed; redirect it or name a target file\n"},
      {"/dev/null is still a target", {"f.txt", "/dev/null", "/T48:3"}, 1, 0, samples::kApp, kSource, ""},
      {"conversion in place", {"f.txt", "/T48:3"}, 2, 0, samples::kApp, converted, ""},
      {"conversion in place, only standard output closed", {"f.txt", "/T48:3"}, 1, 0, samples::kApp, converted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("lib.app"), samples::kApp);
    write_file(dir.file("f.txt"), kSource);
    ScopedTempDir aside;
    const std::string err = aside.file("err");
    const int closed = c.closed;
    const ChildResult r = run_bin(dir.path, c.args, [closed, &err] {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      close(fd);
      const int in = open("f.txt", O_RDONLY);
      dup2(in, 0);
      close(in);
      if (closed == 1) close(1);
      if (closed == 2) close(0), close(1), close(2);
      if (closed == 3) close(2);
      if (closed == 4) close(0);
    });
    EXPECT_EQ(r.exit_code, c.code);
    if (closed == 1 || closed == 4) {
      EXPECT_EQ(read_file(err), c.note);
    }
    EXPECT_EQ(read_file(dir.file("lib.app")), c.lib);
    EXPECT_EQ(read_file(dir.file("f.txt")), c.f);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"f.txt", "lib.app"}));
  }
}

// Each standard descriptor closed alone is the null device once the run
// has begun, open for reading (0) or writing (1, 2), so that no file of the
// run takes its number.
TEST(Gaps, EachStandardDescriptorClosedAloneIsTheNullDevice) {
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fd);
      process_open_standard_descriptors();
      struct stat st;
      if (fstat(fd, &st) != 0) _exit(1);
      if (!S_ISCHR(st.st_mode) || st.st_rdev != null_device.st_rdev) _exit(2);
      const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
      _exit(access == (fd == 0 ? O_RDONLY : O_WRONLY) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: closed still, 2: another file, 3: the wrong access";
  }
}

// A file replaced by another process every time this run's lock is
// granted: the run gives up with message 1 instead of waiting forever.
TEST(Gaps, LockThatNeverSettles) {
  ScopedTempDir dir;
  write_file(dir.file("f.txt"), kSource);
  const ChildResult r = run_with_act(dir, {"f.txt", "/T48:3"}, Step::locked, [&] {
    write_file(dir.file("next"), kVictim);
    rename(dir.file("next").c_str(), dir.file("f.txt").c_str());
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("f.txt")), kVictim);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
}

// A target that names a descriptor this run opens itself (the directory a
// missing file is locked by, or the source): no endless lock, and the
// source is never replaced.
TEST(Gaps, TargetNamingTheRunsOwnDescriptor) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"merge target /proc/self/fd/3", {"src.txt", "/proc/self/fd/3", "/APP:X", "/MERGE"}, 1},
      {"merge target /dev/fd/3", {"src.txt", "/dev/fd/3", "/APP:X", "/MERGE"}, 1},
      {"new file /proc/self/fd/3", {"src.txt", "/proc/self/fd/3", "/T48:3"}, 1},
      {"extract to /dev/fd/3", {"src.txt", "/dev/fd/3", "/EPP3:A"}, 1},
      {"in place on /proc/self/fd/3", {"/proc/self/fd/3", "/T48:3"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("src.txt"), kSource);
    const ChildResult r = run_bin(dir.path, c.args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(read_file(dir.file("src.txt")), kSource);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"src.txt"});
  }
}

// A capture's name that is a FIFO (or a directory) is refused without being
// opened: message 1, the FIFO still there.
TEST(Gaps, CaptureNameThatIsNoRegularFile) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    ScopedTempDir dir;
    write_file(dir.file("cap.bin"), samples::kCapture);
    ASSERT_EQ(fifo ? mkfifo(dir.file("PROG.TXT").c_str(), 0600) : mkdir(dir.file("PROG.TXT").c_str(), 0700), 0);
    const ChildResult r = run_bin(dir.path, {"cap.bin", "/T28:3", "/PNAME"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("PROG.TXT").c_str(), &st), 0);
    EXPECT_EQ(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
    EXPECT_EQ(read_file(dir.file("cap.bin")), samples::kCapture);
  }
}

// A source in UTF-8 that fails on a character the calculator lacks, after
// some of the result was made.
const std::string kFailingUtf8 = "%%HP: T(0)A(R)F(,);\r\n\xc2\xab x \xc2\xbb\r\n" + std::string(3000, 'y') +
                                 "\r\n\xe4\xbd\xa0\r\n";

// The shell hand-back on a pipe whose reader is gone: the failing run still
// ends with its message number and leaves no temporary.
TEST(Gaps, HandBackPipeNobodyReads) {
  ScopedTempDir dir;
  write_file(dir.file("cjk.txt"), kFailingUtf8);
  const ChildResult r = run_bin(
      dir.path, {"cjk.txt", "out.txt", "/T48:3", "/FROMUTF8", "/SHELL"},
      [] {
        int p[2];
        if (pipe(p) != 0) _exit(125);
        close(p[0]);
        if (p[1] != 3) dup2(p[1], 3), close(p[1]);
      },
      4);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"cjk.txt"});
}

// A job whose target is standard output, appended to a collection: a failed
// job leaves it as it was, a good one appends its whole result.
TEST(Gaps, StandardOutputTakesOnlyAFinishedResult) {
  const struct {
    const char* what;
    std::string source;
    int code;
  } cases[] = {
      {"failed job", kFailingUtf8, 7},
      {"good job", samples::kUtf8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), c.source);
    write_file(dir.file("apart.txt"), "");
    run_bin(dir.path, {"in.txt", "apart.txt", "/T48:3", "/FROMUTF8"});
    const std::string before = "%%HP: T(3);\r\nkept\r\n";
    write_file(dir.file("programs.txt"), before);
    const std::string collection = dir.file("programs.txt");
    const ChildResult r = run_bin(dir.path, {"in.txt", "/dev/stdout", "/T48:3", "/FROMUTF8"}, [&collection] {
      const int fd = open(collection.c_str(), O_WRONLY | O_APPEND);
      if (fd != 1) dup2(fd, 1), close(fd);
    });
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(read_file(collection), c.code == 0 ? before + read_file(dir.file("apart.txt")) : before);
  }
}

// Twenty merges at once into a missing APP file, half of them through a
// dangling link and half by the file's own path: every variable is kept,
// round after round.
TEST(Gaps, ParallelMergesThroughADanglingLink) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ScopedTempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real/lib.app", dir.file("link.app").c_str()), 0);
    write_file(dir.file("src.txt"), kSource);
    std::vector<Started> runs;
    for (int i = 0; i < 20; ++i)
      runs.push_back(
          start(dir.path, {"src.txt", i % 2 == 0 ? "link.app" : "real/lib.app", "/APP:V" + std::to_string(i), "/MERGE"},
                [] {}));
    for (const Started& s : runs) EXPECT_EQ(finish(s).exit_code, 0);
    const std::string app = read_file(dir.file("real/lib.app"));
    int vars = 0;
    for (std::size_t at = 0; (at = app.find("/Var V", at)) != std::string::npos; ++at) ++vars;
    EXPECT_EQ(vars, 20);
    char to[32] = {};
    EXPECT_EQ(readlink(dir.file("link.app").c_str(), to, sizeof to - 1), 12);
  }
}

// A merge fed by a pipe reads the pipe to its end before it waits for the
// APP file's lock, which another run holds meanwhile.
TEST(Gaps, PipeSpooledBeforeTheLock) {
  ScopedTempDir dir;
  write_file(dir.file("lib.app"), samples::kApp);
  const int held = open(dir.file("lib.app").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int read_end = p[0];
  Started s = start(dir.path, {"/dev/stdin", "lib.app", "/APP:P", "/MERGE"}, [read_end] { dup2(read_end, 0); });
  close(p[0]);
  // Far more than a pipe holds: it all goes only while the run reads.
  const std::string text = samples::big_transfer(1 << 20);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  for (int waited = 0; sent < text.size() && waited < 100;) {
    const ssize_t n = write(p[1], text.data() + sent, text.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    pollfd w{p[1], POLLOUT, 0};
    if (poll(&w, 1, 100) == 0) ++waited;
  }
  close(p[1]);
  EXPECT_EQ(sent, text.size()) << "the run waited for the lock before reading its source";
  flock(held, LOCK_UN);
  close(held);
  EXPECT_EQ(finish(s).exit_code, 0);
  EXPECT_NE(read_file(dir.file("lib.app")).find("/Var P\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// What a shell command prints (its exit status in `status`).
std::string output_of(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

std::string shell_word(const std::string& path) { return "'" + path + "'"; }

// The access ACL and the user's own attributes stay with a replaced file;
// a directory's default ACL gives a replaced file without an ACL none.
TEST(Gaps, AccessAclAndUserAttributesKept) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } jobs[] = {
      {"in place", {"f.txt", "/T48:3"}},
      {"separate target", {"src.txt", "f.txt", "/T48:3"}},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.what);
    ScopedTempDir dir;
    write_file(dir.file("f.txt"), kSource);
    write_file(dir.file("src.txt"), kSource);
    chmod(dir.file("f.txt").c_str(), 0640);
    const std::string f = shell_word(dir.file("f.txt"));
    int rc = 0;
    output_of("setfacl -m u:nobody:rw-,g::r--,m::rw- " + f + " 2>&1 && setfattr -n user.origin -v calc " + f + " 2>&1",
              &rc);
    if (rc != 0) GTEST_SKIP() << "no ACLs or extended attributes here";
    const std::string acl = output_of("getfacl -cp " + f);
    struct stat before;
    ASSERT_EQ(stat(dir.file("f.txt").c_str(), &before), 0);
    const ChildResult r = run_bin(dir.path, job.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(output_of("getfacl -cp " + f), acl);
    EXPECT_EQ(output_of("getfattr --absolute-names --only-values -n user.origin " + f + " 2>/dev/null"), "calc");
    struct stat after;
    ASSERT_EQ(stat(dir.file("f.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  }
  {
    SCOPED_TRACE("default ACL of the directory");
    ScopedTempDir dir;
    write_file(dir.file("f.txt"), kSource);
    chmod(dir.file("f.txt").c_str(), 0640);
    int rc = 0;
    output_of("setfacl -d -m u:nobody:rw- " + shell_word(dir.path) + " 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << "no default ACLs here";
    const std::string acl = output_of("getfacl -cp " + shell_word(dir.file("f.txt")));
    EXPECT_EQ(run_bin(dir.path, {"f.txt", "/T48:3"}).exit_code, 0);
    EXPECT_EQ(output_of("getfacl -cp " + shell_word(dir.file("f.txt"))), acl);
    struct stat after;
    ASSERT_EQ(stat(dir.file("f.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
}

// A file whose attribute names take more than a page (tmpfs holds 7 KiB of
// them): the list is sized by asking first, and every one is carried. The
// file system beneath answers as such a file's would.
std::string g_long_names;
std::string g_carried_record;  // the names given to the replacement, a line each
ssize_t long_name_list(int, char* list, size_t n) {
  if (n == 0) return static_cast<ssize_t>(g_long_names.size());
  if (n < g_long_names.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(list, g_long_names.data(), g_long_names.size());
  return static_cast<ssize_t>(g_long_names.size());
}
ssize_t one_byte_value(int, const char*, void* value, size_t n) {
  if (n == 0) return 1;
  static_cast<char*>(value)[0] = 'v';
  return 1;
}
int carry_name(int, const char* name, const void*, size_t, int) {
  const int fd = open(g_carried_record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const std::string line = std::string(name) + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written ? 0 : -1;
}

TEST(Gaps, ManyAttributeNamesAreCarried) {
  ScopedTempDir dir;
  write_file(dir.file("f.txt"), kSource);
  ScopedTempDir aside;
  g_carried_record = aside.file("carried");
  g_long_names.clear();
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "user.origin-of-this-program-as-the-calculator-sent-it-" + std::to_string(i);
    g_long_names += name + '\0';
    expected += name + "\n";
  }
  const ChildResult r = run_driver_in_child(dir.path, {"f.txt", "/T48:3"}, [] {
    sys.flistxattr = long_name_list;
    sys.fgetxattr = one_byte_value;
    sys.fsetxattr = carry_name;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(g_carried_record), expected);
  EXPECT_NE(read_file(dir.file("f.txt")), kSource);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
}

// An attribute the replacement cannot be given refuses the run, as an
// owner that cannot be kept does: message 1, the file as it was.
TEST(Gaps, AttributeThatCannotBeKeptRefuses) {
  ScopedTempDir dir;
  write_file(dir.file("f.txt"), kSource);
  int rc = 0;
  output_of("setfattr -n user.origin -v calc " + shell_word(dir.file("f.txt")) + " 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "no extended attributes here";
  const ChildResult r = run_driver_in_child(dir.path, {"f.txt", "/T48:3"},
                                            [] { inject_fault(Call::fsetxattr, 1, ENOTSUP); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("f.txt")), kSource);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
}

// A source's name turned into a FIFO (by a co-user with write access to the
// directory) after it was looked at and before it is opened: the open does
// not wait for a writer, and the FIFO is refused as a source that is no
// file, message 2. A merge target turned so is not the file locked.
TEST(Gaps, SourceTurnedIntoAFifoBeforeTheOpen) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* turned;
    int code;
  } cases[] = {
      {"separate target", {"f.txt", "out.txt", "/T48:3"}, "f.txt", 2},
      {"in place", {"f.txt", "/T48:3"}, "f.txt", 2},
      {"merge target", {"f.txt", "lib.app", "/APP:N", "/MERGE"}, "lib.app", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("f.txt"), kSource);
    write_file(dir.file("lib.app"), samples::kApp);
    const std::string turned = dir.file(c.turned);
    const ChildResult r = run_with_act(dir, c.args, Step::opening, [&turned] {
      unlink(turned.c_str());
      mkfifo(turned.c_str(), 0600);
    });
    EXPECT_EQ(r.signal, 0) << "the open waited for a writer";
    EXPECT_EQ(r.exit_code, c.code);
    struct stat st;
    ASSERT_EQ(lstat(turned.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"f.txt", "lib.app"}));
  }
}

// Another program puts a new file in the place of the one locked before
// this run opens it: left alone, message 1, and the English line says why.
TEST(Gaps, FileReplacedBetweenTheLockAndTheRead) {
  ScopedTempDir dir;
  write_file(dir.file("f.txt"), kSource);
  ScopedTempDir aside;
  const std::string err = aside.file("err");
  const ChildResult r = run_with_act(dir, {"f.txt", "/T48:3"}, Step::opening, [&] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    write_file(dir.file("next"), kVictim);
    rename(dir.file("next").c_str(), dir.file("f.txt").c_str());
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("f.txt")), kVictim);
  EXPECT_EQ(read_file(err), "kestrel: f.txt: changed by another program while kestrel ran; run it again\n");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.txt"});
}

// A word that names a descriptor (/dev/stdin, /dev/fd/N, /proc/self/fd/N)
// is never taken for the path its link shows. Converted in place, the file
// on it is replaced by its name only when it has one; a deleted file has
// none, and nothing is made under "q.txt (deleted)".
TEST(Gaps, DescriptorWordIsNoPathToFollow) {
  const struct {
    const char* what;
    const char* word;
    bool deleted;
    int code;
  } cases[] = {
      {"/dev/stdin on a deleted file", "/dev/stdin", true, 1},
      {"/proc/self/fd/0 on a deleted file", "/proc/self/fd/0", true, 1},
      {"/dev/fd/0 on a deleted file", "/dev/fd/0", true, 1},
      {"/dev/stdin on a file with its name", "/dev/stdin", false, 0},
  };
  const std::string converted = [] {
    ScopedTempDir d;
    write_file(d.file("q.txt"), kSource);
    run_bin(d.path, {"q.txt", "/T48:3"});
    return read_file(d.file("q.txt"));
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("q.txt"), kSource);
    ScopedTempDir aside;
    const std::string err = aside.file("err");
    const bool deleted = c.deleted;
    const ChildResult r = run_bin(dir.path, {c.word, "/T48:3"}, [deleted, &err] {
      const int in = open("q.txt", O_RDONLY);
      dup2(in, 0);
      close(in);
      if (deleted) unlink("q.txt");
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      close(fd);
    });
    EXPECT_EQ(r.exit_code, c.code);
    if (deleted) {
      EXPECT_EQ(dir.listing(), std::vector<std::string>{});
      EXPECT_EQ(read_file(err), std::string("kestrel: ") + c.word + ": the file has no name to replace\n");
    } else {
      EXPECT_EQ(read_file(dir.file("q.txt")), converted);
      EXPECT_EQ(dir.listing(), std::vector<std::string>{"q.txt"});
    }
  }
}

// A target that names one of the caller's descriptors is written through
// it, as standard output is: the finished result only, at the descriptor's
// offset (appended with >>), the file never replaced; a failed job writes
// nothing there. A source on a descriptor is read through it.
TEST(Gaps, DescriptorTargetIsWrittenThroughIt) {
  const std::string converted = [] {
    ScopedTempDir d;
    write_file(d.file("p.txt"), kSource);
    run_bin(d.path, {"p.txt", "o.txt", "/T48:3"});
    return read_file(d.file("o.txt"));
  }();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int fd;  // the descriptor opened on the log, appending
    std::string source;
    int code;
  } cases[] = {
      {"/dev/stderr", {"p.txt", "/dev/stderr", "/T48:3"}, 2, kSource, 0},
      {"/dev/fd/4", {"p.txt", "/dev/fd/4", "/T48:3"}, 4, kSource, 0},
      {"/proc/self/fd/4", {"p.txt", "/proc/self/fd/4", "/T48:3"}, 4, kSource, 0},
      {"a failed job", {"p.txt", "/dev/fd/4", "/T48:3", "/FROMUTF8"}, 4, kFailingUtf8, 7},
      {"a source on a descriptor", {"/dev/fd/5", "/dev/fd/4", "/T48:3"}, 4, kSource, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("p.txt"), c.source);
    const std::string before = "an earlier line\n";
    write_file(dir.file("log"), before);
    struct stat old;
    ASSERT_EQ(stat(dir.file("log").c_str(), &old), 0);
    const int fd = c.fd;
    const ChildResult r = run_bin(
        dir.path, c.args,
        [fd] {
          const int log = open("log", O_WRONLY | O_APPEND);
          if (log != fd) dup2(log, fd), close(log);
          const int source = open("p.txt", O_RDONLY);
          if (source != 5) dup2(source, 5), close(source);
        },
        6);
    EXPECT_EQ(r.exit_code, c.code);
    struct stat now;
    ASSERT_EQ(stat(dir.file("log").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
    const std::string log = read_file(dir.file("log"));
    if (c.code == 0) {
      EXPECT_EQ(log, before + converted);
    } else {
      EXPECT_EQ(log.rfind(before, 0), 0u);
      EXPECT_EQ(log.find("%%HP"), std::string::npos) << "a failed job wrote its result";
    }
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"log", "p.txt"}));
  }
}

// A source word that names one of the caller's descriptors leaves that
// descriptor's shared offset where it stands: one open for writing only is
// refused unread, a file on one is read from its start without moving it.
// Under --each such a word is refused before any file is touched, and a
// target that is the source itself through standard output says so.
TEST(Gaps, CallersDescriptorAsTheSource) {
  const std::string converted = [] {
    ScopedTempDir d;
    write_file(d.file("s.txt"), kSource);
    run_bin(d.path, {"s.txt", "o.txt", "/T48:3"});
    return read_file(d.file("o.txt"));
  }();
  const int write_only = O_WRONLY, appending = O_WRONLY | O_APPEND, reading = O_RDONLY, both = O_RDWR;
  const struct {
    const char* what;
    std::vector<std::string> args;
    int fd;          // the caller's descriptor, opened on `on` with `flags`
    const char* on;  // "log" (an earlier line) or "s.txt" (the source)
    int flags;
    std::string source;
    int code;
    const char* note;  // the end of standard error, unless nullptr
  } cases[] = {
      {"/dev/stdout open for writing only",
       {"/dev/stdout", "o.txt", "/T48:3"},
       1,
       "log",
       write_only,
       kSource,
       2,
       "kestrel: /dev/stdout: open for writing only, not read\n"},
      {"/dev/fd/4 open for writing only",
       {"/dev/fd/4", "o.txt", "/T48:3"},
       4,
       "log",
       write_only,
       kSource,
       2,
       "kestrel: /dev/fd/4: open for writing only, not read\n"},
      {"/dev/fd/4 on the source, a failed job",
       {"/dev/fd/4", "o.txt", "/T48:3", "/FROMUTF8"},
       4,
       "s.txt",
       reading,
       kFailingUtf8,
       7,
       nullptr},
      {"/dev/fd/4 on the source, converted",
       {"/dev/fd/4", "o.txt", "/T48:3"},
       4,
       "s.txt",
       reading,
       kSource,
       0,
       nullptr},
      {"--each with /dev/stdout",
       {"--each", "s.txt", "/dev/stdout", "/T48:3"},
       1,
       "log",
       appending,
       kSource,
       9,
       nullptr},
      {"--each with /dev/fd/4", {"--each", "s.txt", "/dev/fd/4", "/T48:3"}, 4, "log", write_only, kSource, 9, nullptr},
      {"/dev/stdout appending to the source",
       {"s.txt", "/dev/stdout", "/T48:3"},
       1,
       "s.txt",
       appending,
       kSource,
       1,
       "kestrel: /dev/stdout: the target is the source itself, through standard output\n"},
      {"- read and written on the source",
       {"s.txt", "-", "/T48:3"},
       1,
       "s.txt",
       both,
       kSource,
       1,
       "kestrel: -: the target is the source itself, through standard output\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("s.txt"), c.source);
    const std::string before = "an earlier line\n";
    write_file(dir.file("log"), before);
    // Opened here, so that the offset the run shares can be looked at after it.
    const int caller = open(dir.file(c.on).c_str(), c.flags);
    ASSERT_GE(caller, 0);
    const off_t at = lseek(caller, (c.flags & O_ACCMODE) == O_RDONLY ? 5 : 0,
                           (c.flags & O_ACCMODE) == O_RDONLY ? SEEK_SET : SEEK_END);
    ScopedTempDir aside;
    const std::string err = aside.file("err");
    const int fd = c.fd;
    const ChildResult r = run_bin(
        dir.path, c.args,
        [fd, caller, &err] {
          dup2(caller, fd);
          const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(e, 2);
          close(e);
        },
        5);
    EXPECT_EQ(r.exit_code, c.code);
    if (c.note != nullptr) {
      // The message itself goes there too once standard output is the result's.
      EXPECT_TRUE(read_file(err).ends_with(c.note)) << read_file(err);
    }
    if (fd != 1) {
      EXPECT_EQ(lseek(caller, 0, SEEK_CUR), at) << "the caller's offset moved";
    }
    close(caller);
    EXPECT_EQ(read_file(dir.file("s.txt")), c.source);
    const std::string log = read_file(dir.file("log"));
    EXPECT_EQ(log.rfind(before, 0), 0u) << "the earlier line was written over";
    EXPECT_EQ(log.find("%%HP"), std::string::npos);
    if (c.code == 0) {
      EXPECT_EQ(read_file(dir.file("o.txt")), converted);
    } else {
      EXPECT_EQ(dir.listing(), (std::vector<std::string>{"log", "s.txt"}));
    }
  }
}

// A device on standard input is refused at once (/dev/zero never ends), as
// it is when named, with the same line; the file size limit stops a run
// that would spool it.
TEST(Gaps, DeviceAsTheSourceIsRefused) {
  const struct {
    const char* device;
    bool named;  // named as the source word, else on standard input as "-"
  } cases[] = {
      {"/dev/zero", false},   {"/dev/urandom", false}, {"/dev/zero", true},
      {"/dev/urandom", true}, {"/dev/null", true},     {"/dev/full", true},
  };
  for (const auto& c : cases) {
    const std::string word = c.named ? c.device : "-";
    SCOPED_TRACE(word + " " + c.device);
    ScopedTempDir dir;
    ScopedTempDir aside;
    const std::string err = aside.file("err");
    const char* device = c.device;
    const ChildResult r = run_bin(dir.path, {word, "o.txt", "/T48:3"}, [device, &err] {
      const struct rlimit limit = {1 << 24, 1 << 24};
      setrlimit(RLIMIT_FSIZE, &limit);
      const int in = open(device, O_RDONLY);
      dup2(in, 0);
      close(in);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(e);
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_file(err), "kestrel: " + word + ": a character device, not read\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{});
  }
}

// Standard output a pipe left non-blocking by the caller (an event loop),
// read only once it is full: the run waits until it takes the rest, and the
// whole result arrives.
TEST(Gaps, NonBlockingStandardOutputTakesTheWholeResult) {
  ScopedTempDir dir;
  const std::string text = samples::big_transfer(1 << 20);
  write_file(dir.file("big.txt"), text);
  run_bin(dir.path, {"big.txt", "out.txt", "/T48:3"});
  const std::string expected = read_file(dir.file("out.txt"));
  unlink(dir.file("out.txt").c_str());
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int capacity = fcntl(p[0], F_GETPIPE_SZ);
  const Started s = start(dir.path, {"big.txt", "-", "/T48:3"}, [p] {
    dup2(p[1], 1);
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  });
  close(p[1]);
  // Nothing is read until the pipe is full, or the run has ended.
  for (int pending = 0, status = 0; pending < capacity && waitpid(s.pid, &status, WNOHANG) == 0;) {
    usleep(1000);
    ASSERT_EQ(ioctl(p[0], FIONREAD, &pending), 0);
    if (pending >= capacity) break;
  }
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  const ChildResult r = finish(s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Standard input a pipe left non-blocking, its writer slow: "-" is read to
// its end all the same.
TEST(Gaps, NonBlockingStandardInputIsReadToItsEnd) {
  ScopedTempDir dir;
  write_file(dir.file("p.txt"), kSource);
  run_bin(dir.path, {"p.txt", "expected.txt", "/T48:3"});
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const Started s = start(dir.path, {"-", "out.txt", "/T48:3"}, [p] {
    dup2(p[0], 0);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  });
  close(p[0]);
  usleep(200000);
  ASSERT_EQ(write(p[1], kSource.data(), kSource.size()), static_cast<ssize_t>(kSource.size()));
  close(p[1]);
  EXPECT_EQ(finish(s).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("out.txt")), read_file(dir.file("expected.txt")));
}

// A run that waits for another one's lock says so once, after a second, on
// standard error (in shell mode it says nothing), waits on and then does its
// job; --each too.
TEST(Gaps, WaitingRunSaysSoOnce) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {"merge",
       {"src.txt", "lib.app", "/APP:N", "/MERGE"},
       "kestrel: lib.app: waiting for another kestrel run to finish with it\n"},
      {"--each",
       {"--each", "lib.app", "/APPDEL:B"},
       "kestrel: lib.app: waiting for another kestrel run to finish with it\n"},
      {"shell mode", {"src.txt", "lib.app", "/APP:N", "/MERGE", "/SHELL"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("src.txt"), kSource);
    write_file(dir.file("lib.app"), samples::kApp);
    ScopedTempDir aside;
    const std::string err = aside.file("err");
    const int held = open(dir.file("lib.app").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Started s = start(dir.path, c.args, [&err] {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd != 2) dup2(fd, 2), close(fd);
    });
    // The line comes after a second of waiting, and only once.
    for (int i = 0; i < 100 && read_file(err).empty(); ++i) usleep(20000);
    usleep(300000);
    int status = 0;
    EXPECT_EQ(waitpid(s.pid, &status, WNOHANG), 0) << "the run did not wait";
    EXPECT_EQ(read_file(err), c.line);
    flock(held, LOCK_UN);
    close(held);
    EXPECT_EQ(finish(s).exit_code, 0);
    EXPECT_EQ(read_file(err), c.line);
    EXPECT_NE(read_file(dir.file("lib.app")), samples::kApp);
  }
}

}  // namespace
}  // namespace kestrel::test
