// Every job, with the 1st, 2nd, 3rd ... system call failing in turn: the
// run ends with a message number, the files it started from are byte for
// byte as they were, no temporary file is left, and a run that still ends
// with 0 has made exactly what a run without a fault makes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "platform/sys.h"
#include "samples.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Shared with the child, so that its count of calls outlives it.
struct CallLog {
  int count;
  Call failed_call;  // the kind of the call that was made to fail
};
CallLog* g_log = nullptr;

// In the child: the nth matching call fails, and every call is counted in
// the shared log.
void install(Call which, int nth, int error) {
  inject_fault(which, nth, error);
  on_fault_call([](int count, Call failed) { *g_log = CallLog{count, failed}; });
}

using Job = samples::FaultJob;

struct Sweep {
  Call which;
  int error;
  // A failure the run passes over: every run ends with 0 and the result of
  // a run without a fault (a file system that cannot sync, being read-only
  // or a device, has nothing to lose).
  bool passed_over = false;
};

constexpr std::size_t kSize = samples::kFaultSize;

std::vector<Job> jobs() { return samples::fault_jobs(); }

// What tells a directory from the one a run without a fault left.
std::string difference(const DirState& now, const DirState& expected) {
  for (const auto& [name, want] : expected) {
    auto it = now.find(name);
    if (it == now.end()) return name + " is missing";
    if (it->second.bytes != want.bytes)
      return name + " holds other bytes (" + std::to_string(it->second.bytes.size()) + ", not " +
             std::to_string(want.bytes.size()) + ")";
    if (it->second.attributes != want.attributes) return name + " has other extended attributes";
    if (it->second.mode != want.mode) {
      std::ostringstream m;
      m << name << " has mode " << std::oct << it->second.mode << ", not " << want.mode;
      return m.str();
    }
  }
  for (const auto& [name, state] : now)
    if (expected.count(name) == 0) return "a stray file " + name + " stands beside it";
  return "nothing differs";
}

class FaultLoop : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    void* p = mmap(nullptr, sizeof(CallLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    g_log = static_cast<CallLog*>(p);
  }
  static void TearDownTestSuite() {
    munmap(g_log, sizeof(CallLog));
    g_log = nullptr;
  }

  ChildResult trial(const ScopedTempDir& dir, const Job& job, const Sweep& sweep, int nth) {
    lay_out(dir, job.files);
    *g_log = CallLog{0, Call::any};
    return run_driver_in_child(dir.path, job.args, [&] { install(sweep.which, nth, sweep.error); });
  }
};

TEST_P(FaultLoop, EveryCallFailingInTurn) {
  const Job job = jobs()[static_cast<std::size_t>(GetParam())];
  const Sweep sweeps[] = {{Call::any, EIO}, {Call::write, ENOSPC}, {Call::fsync, EROFS, true}};
  ScopedTempDir dir;
  // What a file of the job carries as laid out (nothing where the file
  // system keeps no attributes).
  lay_out(dir, job.files);
  const std::map<std::string, std::string> attributes_laid_out = attributes_of(dir.file(job.files.begin()->first));

  for (const Sweep& sweep : sweeps) {
    const std::string what = std::string(job.name) + ", " + call_name(sweep.which) + " calls failing with " +
                             std::strerror(sweep.error);
    // A run without a fault: what every successful run must leave.
    ChildResult clean = trial(dir, job, sweep, 0);
    ASSERT_EQ(clean.exit_code, 0) << what << ": the run without a fault failed";
    const int calls = g_log->count;
    const DirState expected = dir_state(dir);
    if (!sweep.passed_over) {
      ASSERT_GT(calls, 0) << what;
    }

    std::map<int, std::map<std::string, int>> codes;  // exit code to the calls that led to it
    int failures = 0;
    for (int nth = 1; nth <= calls && failures < 5; ++nth) {
      ChildResult r = trial(dir, job, sweep, nth);
      const Call hit = g_log->failed_call;
      const std::string at = what + ", call " + std::to_string(nth) + " of " + std::to_string(calls) + " (" +
                             call_name(hit) + ")";
      ++codes[r.exit_code][call_name(hit)];
      std::vector<std::string> problems;
      if (r.signal != 0) {
        problems.push_back("killed by signal " + std::to_string(r.signal));
      } else if (r.exit_code < 0 || r.exit_code > 11) {
        problems.push_back("exit code " + std::to_string(r.exit_code) + " is no message number");
      }
      for (const std::string& t : temp_files(dir)) problems.push_back("temporary file left: " + t);
      const DirState now = dir_state(dir);
      if (sweep.passed_over && r.exit_code != 0) problems.push_back("ended with " + std::to_string(r.exit_code));
      if (r.exit_code == 0) {
        if (now != expected) problems.push_back("ended with 0, but " + difference(now, expected));
      } else {
        for (const auto& [name, bytes] : job.files) {
          auto it = now.find(name);
          if (it == now.end()) {
            problems.push_back(name + " is gone");
          } else if (it->second.bytes != bytes) {
            problems.push_back(name + " was changed (" + std::to_string(it->second.bytes.size()) + " bytes, had " +
                               std::to_string(bytes.size()) + ")");
          } else if (it->second.mode != 0640) {
            problems.push_back(name + " lost its permission bits");
          } else if (it->second.attributes != attributes_laid_out) {
            problems.push_back(name + " lost its attributes");
          }
        }
        for (const auto& [name, state] : now) {
          if (job.files.count(name) == 0 && expected.count(name) == 0) problems.push_back("stray file " + name);
        }
      }
      for (const std::string& p : problems) ADD_FAILURE() << at << ": " << p;
      if (!problems.empty()) ++failures;
    }
    // The same run, the fault one call past the last: nothing fails.
    ChildResult past = trial(dir, job, sweep, calls + 1);
    EXPECT_EQ(past.exit_code, 0) << what;
    EXPECT_EQ(dir_state(dir), expected) << what;

    std::ostringstream summary;
    summary << what << ": " << calls << " calls; exit codes:";
    for (const auto& [code, by_call] : codes) {
      summary << " " << code << " (";
      const char* sep = "";
      for (const auto& [call, n] : by_call) {
        summary << sep << call << " x" << n;
        sep = ", ";
      }
      summary << ")";
    }
    std::cout << summary.str() << "\n";
    RecordProperty(call_name(sweep.which), summary.str());
  }
}

// A read that fails while the removal looks the variable up is a file that
// cannot be read, not a file without a variable list.
TEST(RunFaults, ReadErrorDuringRemovalLookupIsMessage2) {
  void* p = mmap(nullptr, sizeof(CallLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  g_log = static_cast<CallLog*>(p);
  const std::string app = samples::big_app(kSize);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"lib.app", "/APPDEL:A"},
                                               std::vector<std::string>{"lib.app", "new.app", "/APPDEL:A"}}) {
    SCOPED_TRACE(args.size());
    ScopedTempDir dir, console;
    lay_out(dir, {{"lib.app", app}});
    *g_log = CallLog{0, Call::any};
    // The source is opened and checked, not read, before the lookup reads it.
    ChildResult r = run_driver_in_child(
        dir.path, args, [] { install(Call::read, 1, EIO); }, console.file("out"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(read_file(console.file("out")).find("Fehler: Datei LIB.APP kann nicht ge"), std::string::npos);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"lib.app"});
    EXPECT_EQ(read_file(dir.file("lib.app")), app);
  }
  munmap(g_log, sizeof(CallLog));
  g_log = nullptr;
}

// An output whose open fails (a drive that is not ready, a disk that is
// write-protected: the call itself fails) is message 1 naming the target,
// the source as it was, no temporary.
SysCalls g_real_calls;
int failing_write_open(const char* p, int f, mode_t m) {
  if ((f & O_ACCMODE) == O_RDONLY) return g_real_calls.open(p, f, m);
  errno = EIO;
  return -1;
}
int failing_write_openat(int d, const char* p, int f, mode_t m) {
  if ((f & O_ACCMODE) == O_RDONLY) return g_real_calls.openat(d, p, f, m);
  errno = EIO;
  return -1;
}

TEST(RunFaults, FailedOutputOpenIsMessage1) {
  const std::string transfer = samples::big_transfer(kSize);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"f.txt", "/T48:3"}, std::vector<std::string>{"f.txt", "g.txt", "/T48:3"}}) {
    SCOPED_TRACE(args.size());
    ScopedTempDir dir, console;
    lay_out(dir, {{"f.txt", transfer}});
    ChildResult r = run_driver_in_child(
        dir.path, args,
        [] {
          g_real_calls = sys;
          sys.open = failing_write_open;
          sys.openat = failing_write_openat;
        },
        console.file("out"));
    EXPECT_EQ(r.exit_code, 1);
    const std::string shown = args.size() == 2 ? "F.TXT" : "G.TXT";
    EXPECT_NE(read_file(console.file("out")).find("Fehler: Datei " + shown + " kann nicht "), std::string::npos);
    EXPECT_EQ(read_file(dir.file("f.txt")), transfer);
    EXPECT_TRUE(temp_files(dir).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultLoop, testing::Range(0, static_cast<int>(jobs().size())),
                         [](const testing::TestParamInfo<int>& job) {
                           std::string name = jobs()[static_cast<std::size_t>(job.param)].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace kestrel::test
