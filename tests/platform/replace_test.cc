// Replacing a file through a temporary beside it.
#include "platform/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/stream.h"
#include "platform/sys.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Replaces a file through a symbolic link to it, and follows the mode through each stage: 04751 on
// the old file, 0600 on the temporary, 0751 on the result.
TEST(Replace, CommitReplacesKeepingModeAndLinks) {
  ScopedTempDir dir;
  write_file(dir.file("real"), "old");
  chmod(dir.file("real").c_str(), 04751);
  ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("link").c_str(), out), TempCreate::created);
  struct stat st;
  // The temporary's name is relative to the directory descriptor in `t.dir`, so it has to be
  // looked up with fstatat and not with a plain path.
  ASSERT_EQ(fstatat(t.dir, t.temp, &st, 0), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the temporary is the owner's alone";
  stream_write(out, "new", 3);
  ASSERT_EQ(temp_commit(t, out), TempCommit::committed);
  EXPECT_EQ(read_file(dir.file("real")), "new");
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(dir.file("real").c_str(), &st), 0);
  // The mask is 07777 here because 0777 would hide a set-id bit that had survived.
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "permissions kept, set-id bits dropped";
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"link", "real"}));
}

TEST(Replace, NewTargetGetsOrdinaryPermissions) {
  ScopedTempDir dir;
  // The umask belongs to the whole process, so it is fixed for a predictable result and put back
  // afterwards. It stays in force through the commit too: 0666 without the bits of 022 gives 0644.
  mode_t old = umask(022);
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("fresh").c_str(), out), TempCreate::created);
  ASSERT_EQ(temp_commit(t, out), TempCommit::committed);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Fails the first call of one kind during each commit. The write case relies on the eleven bytes
// still being buffered when the commit starts.
TEST(Replace, EveryFailingStepLeavesTheTargetAndNoTemporary) {
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"write", Call::write},   {"fsync", Call::fsync},       {"close", Call::close},
      {"fchmod", Call::fchmod}, {"renameat", Call::renameat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("f"), "original");
    TempFile t;
    Stream out;
    ASSERT_EQ(temp_create(t, dir.file("f").c_str(), out), TempCreate::created);
    stream_write(out, "replacement", 11);
    {
      // Set up only after `temp_create`, so the failure falls in the commit, and ended with the
      // block, so the checks below run without it.
      ScopedFault f(c.call, 1, EIO);
      EXPECT_NE(temp_commit(t, out), TempCommit::committed);
    }
    EXPECT_EQ(read_file(dir.file("f")), "original");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
  }
}

TEST(Replace, DiscardRemovesTheTemporary) {
  ScopedTempDir dir;
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("f").c_str(), out), TempCreate::created);
  stream_write(out, "x", 1);
  temp_discard(t, out);
  // The target never existed, so an empty directory shows both that the temporary is gone and that
  // no target was made.
  EXPECT_TRUE(dir.listing().empty());
}

// A rename needs write permission on the directory, not on the file it replaces, so the system
// alone would let a 0444 file be replaced. The refusal has to come from `temp_create` looking at
// the target.
TEST(Replace, TargetThatMayNotBeWrittenIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write every file";
  ScopedTempDir dir;
  write_file(dir.file("f"), "x");
  chmod(dir.file("f").c_str(), 0444);
  TempFile t;
  Stream out;
  EXPECT_NE(temp_create(t, dir.file("f").c_str(), out), TempCreate::created);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
}

// The first two draws of the random source give the same bytes; later ones
// are real.
int g_draws = 0;
// Takes the place of `sys.getrandom` and returns the full length, as a successful draw does. The
// counter goes up on every call, also on the real ones, so the test can tell how many draws were
// made.
ssize_t repeated_draw(void* buf, size_t n, unsigned flags) {
  if (g_draws++ < 2) {
    std::memset(buf, 0xab, n);
    return static_cast<ssize_t>(n);
  }
  return kRealSysCalls.getrandom(buf, n, flags);
}

TEST(Replace, TemporaryNamesAreDrawnAtRandomAndRetriedOnCollision) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "old");
  g_draws = 0;
  sys.getrandom = repeated_draw;
  TempFile a, b;
  Stream out_a, out_b;
  ASSERT_EQ(temp_create(a, dir.file("f").c_str(), out_a), TempCreate::created);
  EXPECT_STREQ(a.temp, ".kestrel-abababababab") << "the name comes from the random source";
  // The second draw names the file the first made: it is drawn again, and
  // the standing file is left alone.
  ASSERT_EQ(temp_create(b, dir.file("f").c_str(), out_b), TempCreate::created);
  sys = kRealSysCalls;
  // One draw for `a`, one for `b` that collides with it, and one real draw that gives `b` its own
  // name.
  EXPECT_EQ(g_draws, 3);
  EXPECT_STRNE(b.temp, a.temp);
  stream_write(out_a, "a", 1);
  // Dropping `b` first shows that a discard removes only its own temporary: the commit of `a` must
  // still find its file.
  temp_discard(b, out_b);
  ASSERT_EQ(temp_commit(a, out_a), TempCommit::committed);
  EXPECT_EQ(read_file(dir.file("f")), "a");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
}

// A symbolic link in a directory whose absolute path is longer than the
// system's path limit is still followed: the file it names is replaced,
// the link stays.
TEST(Replace, LinkInADirectoryPastThePathLimit) {
  ScopedTempDir dir;
  // The working directory belongs to the whole process. A descriptor leads back to it however deep
  // the test has gone.
  int back = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const std::string step(200, 'd');
  int depth = 0;
  // Each step adds 201 characters with its slash, so 25 steps make over 5,000, past Linux's limit
  // of 4,096, while each name stays below the 255 allowed for one component.
  for (; depth < 25; ++depth) {
    ASSERT_EQ(mkdir(step.c_str(), 0700), 0);
    ASSERT_EQ(chdir(step.c_str()), 0);
  }
  write_file("real.txt", "old");
  ASSERT_EQ(symlink("real.txt", "link.txt"), 0);
  TempFile t;
  Stream out;
  const TempCreate created = temp_create(t, "link.txt", out);
  // A plain condition and not an assertion, since returning here would skip the way back up. The
  // results are kept in locals and checked after the cleanup for the same reason.
  if (created == TempCreate::created) {
    stream_write(out, "new", 3);
    EXPECT_EQ(temp_commit(t, out), TempCommit::committed);
  }
  struct stat st;
  EXPECT_EQ(lstat("link.txt", &st), 0);
  const bool still_link = S_ISLNK(st.st_mode);
  const std::string real = read_file("real.txt");
  // Clean up by steps: the whole path is too long for one call.
  unlink("link.txt");
  unlink("real.txt");
  // `depth` holds the number of directories entered. Each is left before it is removed, innermost
  // first, because rmdir takes only an empty directory.
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    rmdir(step.c_str());
  }
  ASSERT_EQ(fchdir(back), 0);
  close(back);
  EXPECT_EQ(created, TempCreate::created);
  EXPECT_TRUE(still_link);
  EXPECT_EQ(real, "new");
}

}  // namespace
}  // namespace kestrel::test
