// Every job on Windows, with the 1st, 2nd, 3rd ... system call failing in
// turn (any call with EIO, then the writes with ENOSPC, a full drive): the
// run ends with a message number, the files it started from are byte for
// byte as they were, no temporary file is left, and a run that still ends
// with 0 has made exactly what a run without a fault makes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fault/samples.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

using Files = std::map<std::string, std::string>;

// With position 0, rfind can match only at the start: ".kestrel-1" is temporary, "a.kestrel-1" is
// not.
bool is_temporary(const std::string& name) { return name.rfind(".kestrel-", 0) == 0; }

// A snapshot of names and bytes, so comparing two maps finds missing, extra and changed files at
// once.
Files files_in(const ScopedTempDir& dir) {
  Files f;
  for (const std::string& name : dir.listing()) f[name] = read_file(dir.file(name));
  return f;
}

// calls is the number of counted calls, or -1 if the log was unusable; failed is the kind of call
// that was made to fail.
struct Trial {
  int exit_code;
  int calls;
  Call failed;
};

// Runs the job once in a directory reset to its starting files, so nothing carries over from the
// trial before. With nth 0 no call fails and the calls are just counted.
Trial trial(const ScopedTempDir& dir, const ScopedTempDir& scratch, const samples::FaultJob& job, Call which, int nth,
            int error) {
  for (const std::string& name : dir.listing()) std::remove(dir.file(name).c_str());
  for (const auto& [name, bytes] : job.files) write_file(dir.file(name), bytes);
  // The log lives in the other directory, so it never shows up among the job's files.
  const std::string log = scratch.file("log");
  std::vector<std::string> words{std::to_string(static_cast<int>(which)), std::to_string(nth), std::to_string(error),
                                 log};
  words.insert(words.end(), job.args.begin(), job.args.end());
  const RunResult r = run_kestrel(words, {.cwd = dir.path, .program = KESTREL_FAULT_BIN});
  const std::string counts = read_file(log);
  int v[2] = {-1, 0};
  // The child rewrites both ints after each counted call, so the last record survives even a run
  // that ends abruptly. Any other size leaves the count at -1.
  if (counts.size() == sizeof v) std::memcpy(v, counts.data(), sizeof v);
  return {r.exit_code, v[0], static_cast<Call>(v[1])};
}

class WindowsFaultLoop : public testing::TestWithParam<int> {};

TEST_P(WindowsFaultLoop, EveryCallFailingInTurn) {
  // The parameter is an index into the job list.
  const samples::FaultJob job = samples::fault_jobs()[static_cast<std::size_t>(GetParam())];
  struct Sweep {
    Call which;
    int error;
  };
  ScopedTempDir dir, scratch;
  for (const Sweep& sweep : {Sweep{Call::any, EIO}, Sweep{Call::write, ENOSPC}}) {
    const std::string what = std::string(job.name) + ", " + call_name(sweep.which) + " calls failing";
    // The clean run sets the bound for the sweep: if it counts 12 calls, the loop below fails call
    // 1, then 2, up to 12. It also supplies the files a successful run must make.
    const Trial clean = trial(dir, scratch, job, sweep.which, 0, sweep.error);
    // Without a good clean run there is nothing to compare with, so the assertion ends the test
    // for this job.
    ASSERT_EQ(clean.exit_code, 0) << what << ": the run without a fault failed";
    ASSERT_GT(clean.calls, 0) << what;
    const Files expected = files_in(dir);
    std::map<int, int> codes;  // exit code to how many trials ended with it
    int failures = 0;
    // The sweep stops after five bad trials, however many problems each had, to keep a broken job
    // from flooding the report.
    for (int nth = 1; nth <= clean.calls && failures < 5; ++nth) {
      const Trial t = trial(dir, scratch, job, sweep.which, nth, sweep.error);
      const std::string at = what + ", call " + std::to_string(nth) + " of " + std::to_string(clean.calls) + " (" +
                             call_name(t.failed) + ")";
      ++codes[t.exit_code];
      std::vector<std::string> problems;
      // The child's own setup error, 125, and the -1 of a process that did not start both fall
      // outside this range and are reported.
      if (t.exit_code < 0 || t.exit_code > 11) problems.push_back("exit code " + std::to_string(t.exit_code));
      const Files now = files_in(dir);
      for (const auto& [name, bytes] : now)
        if (is_temporary(name)) problems.push_back("temporary file left: " + name);
      // A run may survive a fault and still end with 0, but then its files must equal the clean
      // run's exactly.
      if (t.exit_code == 0) {
        if (now != expected) problems.push_back("ended with 0 but made other files");
      } else {
        // After a failure the source files must be intact.
        for (const auto& [name, bytes] : job.files) {
          auto it = now.find(name);
          if (it == now.end()) problems.push_back(name + " is gone");
          else if (it->second != bytes) problems.push_back(name + " was changed");
        }
        // An output the clean run also makes may remain after a failure, and its bytes are not
        // compared. If a job turns a.txt into b.txt, b.txt may be there, but c.txt is stray.
        // Temporaries were already reported above.
        for (const auto& [name, bytes] : now)
          if (job.files.count(name) == 0 && expected.count(name) == 0 && !is_temporary(name))
            problems.push_back("stray file " + name);
      }
      // ADD_FAILURE does not end the test, so the sweep goes on to the next call.
      for (const std::string& p : problems) ADD_FAILURE() << at << ": " << p;
      if (!problems.empty()) ++failures;
    }
    std::string summary = what + ": " + std::to_string(clean.calls) + " calls; exit codes:";
    // Each code is followed by its number of trials: " 0 x2 5 x10" means two runs ended with 0 and
    // ten with 5.
    for (const auto& [code, n] : codes) summary += " " + std::to_string(code) + " x" + std::to_string(n);
    std::printf("%s\n", summary.c_str());
  }
}

// Files fetched from a calculator (the child's port is one in server mode),
// with every call failing in turn, the port's among them: the port is closed
// and given back every time (the child ends with 124 otherwise), no
// temporary is left, and the file is there byte for byte or not at all.
TEST(WindowsTransferFaultLoop, EveryCallFailingInTurn) {
  ScopedTempDir dir, scratch;
  const std::string served = scratch.file("prog.txt");
  write_file(served, samples::kTransfer);
  ASSERT_TRUE(SetEnvironmentVariableA("KESTREL_FAULT_PEER", served.c_str()));
  const samples::FaultJob jobs[] = {
      {"get", {"--get", "--port", "COM9", "prog.txt"}, {}},
      {"get converting", {"--get", "--port", "COM9", "prog.txt", "/T48:3"}, {}},
  };
  for (const samples::FaultJob& job : jobs) {
    const Trial clean = trial(dir, scratch, job, Call::any, 0, EIO);
    ASSERT_EQ(clean.exit_code, 0) << job.name << ": the run without a fault failed";
    const Files expected = files_in(dir);
    ASSERT_EQ(expected.size(), 1u) << job.name;
    std::map<int, int> codes;
    int failures = 0;
    for (int nth = 1; nth <= clean.calls && failures < 5; ++nth) {
      const Trial t = trial(dir, scratch, job, Call::any, nth, EIO);
      const std::string at = std::string(job.name) + ", call " + std::to_string(nth) + " of " +
                             std::to_string(clean.calls) + " (" + call_name(t.failed) + ")";
      ++codes[t.exit_code];
      std::vector<std::string> problems;
      if (t.exit_code == 124) problems.push_back("the port was left open or changed");
      if (t.exit_code != 0 && t.exit_code != 1 && t.exit_code != 2 && t.exit_code != 12 && t.exit_code != 124)
        problems.push_back("exit code " + std::to_string(t.exit_code));
      const Files now = files_in(dir);
      if (t.exit_code == 0 && now != expected) problems.push_back("ended with 0 but made other files");
      for (const auto& [name, bytes] : now) {
        if (is_temporary(name)) {
          problems.push_back("temporary file left: " + name);
        } else if (expected.count(name) == 0 || expected.at(name) != bytes) {
          problems.push_back("a file not as it was sent: " + name);
        }
      }
      for (const std::string& p : problems) ADD_FAILURE() << at << ": " << p;
      if (!problems.empty()) ++failures;
    }
    std::string summary = std::string(job.name) + ": " + std::to_string(clean.calls) + " calls; exit codes:";
    for (const auto& [code, n] : codes) summary += " " + std::to_string(code) + " x" + std::to_string(n);
    std::printf("%s\n", summary.c_str());
  }
  SetEnvironmentVariableA("KESTREL_FAULT_PEER", nullptr);
}

// Range leaves out its upper end, so the last index is size - 1.
INSTANTIATE_TEST_SUITE_P(Jobs, WindowsFaultLoop, testing::Range(0, static_cast<int>(samples::fault_jobs().size())),
                         [](const testing::TestParamInfo<int>& job) {
                           std::string name = samples::fault_jobs()[static_cast<std::size_t>(job.param)].name;
                           // Test names may hold only letters, digits and underscores, so "a-b c"
                           // becomes "a_b_c".
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace kestrel::test
