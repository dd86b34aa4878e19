// Two words for one file: every spelling converts in place through a
// temporary file, and nothing that fails ever empties the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel::test {
namespace {

const std::string kMode1 = "%%HP: T(1)A(D)F(.);\r\n\xab \"x\r\ny\" \\ \xbb\r\n";
const std::string kMode3 = "%%HP: T(3)A(D)F(.);\r\n\\<< \"x\r\ny\" \\\\ \\>>\r\n";

TEST(SameFileRun, EverySpellingConvertsInPlace) {
  struct Case {
    const char* what;
    std::string target;  // "@" stands for the scratch directory
    const char* extra;   // a second name made for the file, or null
    bool symlink;
  } cases[] = {
      {"relative against ./", "./prog.txt", nullptr, false},
      {"relative against absolute", "@/prog.txt", nullptr, false},
      {"through a subdirectory and ..", "sub/../prog.txt", nullptr, false},
      {"hard link", "hard.txt", "hard.txt", false},
      {"symbolic link", "soft.txt", "soft.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    write_file(dir.file("prog.txt"), kMode1);
    if (c.extra != nullptr) {
      int r = c.symlink ? symlink("prog.txt", dir.file(c.extra).c_str())
                        : link(dir.file("prog.txt").c_str(), dir.file(c.extra).c_str());
      ASSERT_EQ(r, 0);
    }
    std::string target = c.target[0] == '@' ? dir.path + c.target.substr(1) : c.target;
    RunResult r = run_kestrel({"prog.txt", target, "/T48:3"}, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(target[0] == '/' ? target : dir.file(target)), kMode3);
    // A hard link is split as by every replacing tool: the source keeps its
    // content, never an emptied file.
    EXPECT_EQ(read_file(dir.file("prog.txt")), c.extra != nullptr && !c.symlink ? kMode1 : kMode3);
    if (c.symlink) {
      struct stat st;
      ASSERT_EQ(lstat(dir.file("soft.txt").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    for (const auto& name : dir.listing()) EXPECT_EQ(name.find(".kestrel-"), std::string::npos) << name;
  }
}

TEST(SameFileRun, FailuresLeaveTheSourceAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"target in a read-only directory", {"ro/prog.txt", "/T48:3"}, 1},
      {"two words in a read-only directory", {"ro/prog.txt", "ro/../ro/prog.txt", "/T48:3"}, 1},
      {"unreadable source", {"ro/locked.txt", "/T48:3"}, 2},
      {"directory as source", {"sub", "sub", "/T48:3"}, 2},
      {"fifo as source", {"fifo", "/T48:3"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("ro").c_str(), 0755);
    mkfifo(dir.file("fifo").c_str(), 0644);
    write_file(dir.file("ro/prog.txt"), kMode1);
    write_file(dir.file("ro/locked.txt"), kMode1);
    chmod(dir.file("ro/locked.txt").c_str(), 0);
    give_to_nobody(dir.path);
    chmod(dir.file("ro").c_str(), 0555);
    RunResult r = run_kestrel(c.args, {.cwd = dir.path, .as_nobody = true});
    EXPECT_EQ(r.exit_code, c.code);
    chmod(dir.file("ro").c_str(), 0755);
    chmod(dir.file("ro/locked.txt").c_str(), 0644);
    EXPECT_EQ(read_file(dir.file("ro/prog.txt")), kMode1);
    EXPECT_EQ(read_file(dir.file("ro/locked.txt")), kMode1);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"fifo", "ro", "sub"}));
  }
}

// A same-file job whose target may not be written is refused before anything
// is written, naming the source word as the copy-back would.
TEST(SameFileRun, TargetThatMayNotBeWrittenIsRefusedByTheSourceWord) {
  const std::string cap = "N\n1 \x1b\x01\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {"target word naming a directory", {"prog.txt", "c:prog.txt", "/T48:3"}, "PROG.TXT"},
      {"capture into a directory, before its bad sequence", {"cap", "c:cap", "/T28:3"}, "CAP"},
      {"read-only file by two spellings", {"ro.txt", "./ro.txt", "/T48:3"}, "RO.TXT"},
      {"read-only file as an APP file in place", {"ro.txt", "./ro.txt", "/APP:P"}, "RO.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("prog.txt"), kMode1);
    write_file(dir.file("ro.txt"), kMode1);
    write_file(dir.file("cap"), cap);
    mkdir(dir.file("c:prog.txt").c_str(), 0755);
    mkdir(dir.file("c:cap").c_str(), 0755);
    give_to_nobody(dir.path);
    chmod(dir.file("ro.txt").c_str(), 0444);
    RunResult r = run_kestrel(c.args, {.cwd = dir.path, .as_nobody = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(std::string("\nFehler: Datei ") + c.shown +
                         " kann nicht \xc3\xbc"
                         "berschrieben werden !\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.file("prog.txt")), kMode1);
    EXPECT_EQ(read_file(dir.file("ro.txt")), kMode1);
    EXPECT_EQ(read_file(dir.file("cap")), cap);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"c:cap", "c:prog.txt", "cap", "prog.txt", "ro.txt"}));
  }
}

// A transfer file of `size` bytes or a little more, large enough that its
// conversion in place is still writing when a signal comes.
std::string big_transfer_file(std::size_t size) {
  std::string big = "%%HP: T(1)A(D)F(.);\r\n";
  const std::string line = "\xab \"string\r\nline\" @ comment @ \x8d \xa0 C$ 3 abc\r\n";
  while (big.size() < size) big += line;
  return big;
}

// Starts "kestrel big.txt /T48:3" in `dir`, console to /dev/null, with
// `ignored` (0: none) ignored as a caller such as nohup ignores it.
pid_t start_big_conversion(const ScopedTempDir& dir, int ignored) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    if (ignored != 0) signal(ignored, SIG_IGN);
    execl(KESTREL_BIN, KESTREL_BIN, "big.txt", "/T48:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Runs kestrel on a large file in place and sends it a signal while it
// writes; the original must stay and no temporary file be left.
TEST(SameFileRun, SignalDuringInPlaceConversionLeavesTheOriginal) {
  ScopedTempDir dir;
  const std::string big = big_transfer_file(48u * 1024 * 1024);
  write_file(dir.file("big.txt"), big);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = start_big_conversion(dir, 0);
    ASSERT_GE(pid, 0);
    // Wait until the temporary file exists and has grown, then interrupt.
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
      for (const auto& name : dir.listing()) {
        struct stat st;
        if (name.rfind(".kestrel-", 0) == 0 && stat(dir.file(name).c_str(), &st) == 0 && st.st_size > 0) seen = true;
      }
      if (!seen) usleep(1000);
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (seen) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the signal came";
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"big.txt"});
    EXPECT_TRUE(read_file(dir.file("big.txt")) == big);
  }
}

// A signal the caller ignored (nohup, a shell's background job) stays
// ignored: the run goes on to its end and converts the file.
TEST(SameFileRun, SignalIgnoredByTheCallerStaysIgnored) {
  ScopedTempDir dir;
  const std::string big = big_transfer_file(16u * 1024 * 1024);
  write_file(dir.file("expected.txt"), big);
  ASSERT_EQ(run_kestrel({"expected.txt", "/T48:3"}, {.cwd = dir.path}).exit_code, 0);
  const std::string expected = read_file(dir.file("expected.txt"));
  unlink(dir.file("expected.txt").c_str());
  for (int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    write_file(dir.file("big.txt"), big);
    const pid_t pid = start_big_conversion(dir, sig);
    ASSERT_GE(pid, 0);
    for (int i = 0; i < 2000; ++i) {
      bool seen = false;
      for (const auto& name : dir.listing()) seen = seen || name.rfind(".kestrel-", 0) == 0;
      if (seen) break;
      usleep(1000);
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"big.txt"});
    EXPECT_TRUE(read_file(dir.file("big.txt")) == expected);
  }
}

}  // namespace
}  // namespace kestrel::test
