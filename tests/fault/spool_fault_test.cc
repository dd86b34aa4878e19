// A source read from a pipe, with the 1st, 2nd, 3rd ... system call failing
// in turn: the run ends with a message number or with exactly the result of
// a run without a fault, and leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "samples.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Standard input becomes a pipe that holds the whole source and is closed
// at its far end, as after "cat f |".
void feed_standard_input(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) _exit(124);
  if (fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) < 0) _exit(124);
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(124);
  close(fds[1]);
  if (dup2(fds[0], 0) < 0) _exit(124);
  close(fds[0]);
}

// A file system that makes no nameless files: the spool's temporary is
// made with a name in /tmp and unlinked at once.
int refuse_nameless(const char* p, int f, mode_t m) {
  if ((f & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return kRealSysCalls.open(p, f, m);
}

// The names of the temporaries the child made, one a line, in a log the
// test reads afterwards: other tests running at the same time make their own
// in /tmp, so only these may be asked after.
std::string g_named_log;

int logged_mkostemp(char* path, int flags) {
  const int fd = kRealSysCalls.mkostemp(path, flags);
  if (fd >= 0) {
    const int log = open(g_named_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0) _exit(124);
    const std::string line = std::string(path) + "\n";
    if (write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(124);
    close(log);
  }
  return fd;
}

// The named temporaries of the child's run that still stand.
std::vector<std::string> named_left() {
  std::vector<std::string> left;
  std::string name;
  for (const char c : read_file(g_named_log)) {
    if (c != '\n') {
      name += c;
    } else if (access(name.c_str(), F_OK) == 0 || errno != ENOENT) {
      left.push_back(name);
      name.clear();
    } else {
      name.clear();
    }
  }
  unlink(g_named_log.c_str());
  return left;
}

TEST(SpoolFault, EveryCallFailingInTurn) {
  // More than one stream buffer, less than the largest pipe an unprivileged run may have.
  const std::string source = samples::big_transfer(150 * 1024);
  const struct {
    std::vector<std::string> args;
    bool nameless;  // else the file system makes no nameless files
  } jobs[] = {
      {{"/dev/stdin", "out", "/T48:3"}, true},
      {{"/dev/stdin", "out", "/APP:P"}, true},
      {{"/dev/stdin", "out", "/T48:3"}, false},
      {{"-", "out", "/T48:3"}, true},
  };
  for (const auto& [args, nameless] : jobs) {
    for (const auto& sweep : {std::pair{Call::any, EIO}, std::pair{Call::write, ENOSPC}}) {
      const Call which = sweep.first;
      const int error = sweep.second;
      SCOPED_TRACE(args.front() + " " + args.back() + (which == Call::any ? ", every call" : ", every write") +
                   (nameless ? "" : ", named temporary"));
      const auto beneath = [nameless = nameless] {
        SysCalls calls = kRealSysCalls;
        if (!nameless) calls.open = refuse_nameless;
        calls.mkostemp = logged_mkostemp;
        fault_beneath(calls);
      };
      ScopedTempDir dir;
      ScopedTempDir logs;
      g_named_log = logs.file("named");
      ChildResult clean = run_driver_in_child(dir.path, args, [&] {
        feed_standard_input(source);
        inject_fault(which, 0, error);
        beneath();
      });
      ASSERT_EQ(clean.exit_code, 0);
      const std::string expected = read_file(dir.file("out"));
      // Some failures are passed over (a directory that cannot be synced):
      // the sweep ends only after a long run of calls past the last one.
      int nth = 1, successes = 0;
      std::set<int> codes;
      for (; nth < 500 && successes < 20; ++nth) {
        lay_out(dir, {});
        ChildResult r = run_driver_in_child(dir.path, args, [&] {
          feed_standard_input(source);
          inject_fault(which, nth, error);
          beneath();
        });
        SCOPED_TRACE("call " + std::to_string(nth));
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.exit_code >= 0 && r.exit_code <= 11) << r.exit_code;
        EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
        EXPECT_EQ(named_left(), std::vector<std::string>{});
        codes.insert(r.exit_code);
        if (r.exit_code == 0) {
          EXPECT_EQ(read_file(dir.file("out")), expected);
          ++successes;
        } else {
          successes = 0;
        }
      }
      EXPECT_LT(nth, 500) << "the fault never fell past the last call";
      // The pipe's own failures: it cannot be read, or no temporary file takes it.
      if (which == Call::any) {
        EXPECT_TRUE(codes.count(2) == 1 && codes.count(10) == 1);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
