// The one output procedure: temporaries beside regular and new targets,
// direct writes for devices, and the path questions the driver asks.
#include "platform/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/stream.h"
#include "platform/sys.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Opens an existing name and a new one in turn, under each use, and abandons both after some bytes
// were written. The directory is shared by the two names, so the checks after the inner loop cover
// both discards at once.
TEST(Output, DiscardLeavesAnExistingTargetAndCreatesNoNewOne) {
  for (OutputUse use : {OutputUse::separate, OutputUse::replace}) {
    ScopedTempDir dir;
    write_file(dir.file("old"), "old bytes");
    for (const char* name : {"old", "new"}) {
      SCOPED_TRACE(name);
      Output o;
      Stream out;
      ASSERT_EQ(output_open(o, dir.file(name).c_str(), out, use), OutputOpen::opened);
      EXPECT_FALSE(o.direct);
      stream_write(out, "partial", 7);
      output_discard(o, out);
    }
    EXPECT_EQ(read_file(dir.file("old")), "old bytes");
    // The whole listing is compared, so a forgotten temporary fails here just as a created "new"
    // would.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"old"});
  }
}

// Both names start as one inode. Renaming a temporary over "a" gives that name a new inode and
// leaves the old one to "b"; writing in place would have changed the bytes under both names.
TEST(Output, HardLinkedTargetIsSplitOff) {
  ScopedTempDir dir;
  write_file(dir.file("a"), "old");
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
  Output o;
  Stream out;
  ASSERT_EQ(output_open(o, dir.file("a").c_str(), out, OutputUse::separate), OutputOpen::opened);
  stream_write(out, "new", 3);
  ASSERT_EQ(output_commit(o, out), OutputCommit::done);
  EXPECT_EQ(read_file(dir.file("a")), "new");
  EXPECT_EQ(read_file(dir.file("b")), "old");
}

TEST(Output, OnlyAReplacedSourceIsSyncedToTheDisk) {
  const struct {
    OutputUse use;
    bool synced;
  } cases[] = {{OutputUse::separate, false}, {OutputUse::replace, true}};
  for (const auto& c : cases) {
    ScopedTempDir dir;
    write_file(dir.file("f"), "old");
    Output o;
    Stream out;
    ASSERT_EQ(output_open(o, dir.file("f").c_str(), out, c.use), OutputOpen::opened);
    stream_write(out, "new", 3);
    int syncs;
    {
      // With zero as the call number no fsync fails, so the commit still succeeds while its calls
      // are counted. The count is read inside the block, while the counter is still set up.
      ScopedFault count(Call::fsync, 0, 0);
      ASSERT_EQ(output_commit(o, out), OutputCommit::done);
      syncs = fault_calls();
    }
    EXPECT_EQ(syncs > 0, c.synced);
    EXPECT_EQ(read_file(dir.file("f")), "new");
  }
}

// A rename over /dev/null would put a regular file where the device node stands, so the output
// must have no temporary and say so through `direct`.
TEST(Output, DeviceIsWrittenDirectly) {
  Output o;
  Stream out;
  ASSERT_EQ(output_open(o, "/dev/null", out, OutputUse::separate), OutputOpen::opened);
  EXPECT_TRUE(o.direct);
  stream_write(out, "x", 1);
  EXPECT_EQ(output_commit(o, out), OutputCommit::done);
}

// A directory that takes no temporary (its new files refused).
int g_refusal = 0;
// Takes the place of `sys.openat`. Only calls with O_CREAT fail, so opening a directory or the
// existing target still reaches the system. The error comes from a global because a plain function
// pointer carries no state of its own.
int refuse_new_files(int d, const char* p, int f, mode_t m) {
  if (f & O_CREAT) {
    errno = g_refusal;
    return -1;
  }
  return kRealSysCalls.openat(d, p, f, m);
}

// Runs each case twice, once committed and once dropped. EACCES on "f" with `separate` opens and
// ends as "new" or stays old, depending on that choice; the same error with `replace` is refused,
// and EIO is reported as failed.
TEST(Output, DirectoryWithoutRoomForATemporary) {
  const struct {
    const char* what;
    int refusal;
    const char* target;
    OutputUse use;
    OutputOpen result;  // opened: the finished result is copied into the file
  } cases[] = {
      {"a writable file apart from the source takes the result", EACCES, "f", OutputUse::separate, OutputOpen::opened},
      {"also when the directory may not be changed", EPERM, "f", OutputUse::separate, OutputOpen::opened},
      {"also a name the data chose", EACCES, "f", OutputUse::data_named, OutputOpen::opened},
      {"the file being read is never written directly", EACCES, "f", OutputUse::replace, OutputOpen::refused},
      {"a read-only file system refuses it too", EROFS, "f", OutputUse::replace, OutputOpen::refused},
      {"a new name cannot be made", EACCES, "new", OutputUse::separate, OutputOpen::refused},
      {"another failure is no reason to write directly", EIO, "f", OutputUse::separate, OutputOpen::failed},
      {"nor is it a refusal", EMFILE, "new", OutputUse::separate, OutputOpen::failed},
  };
  for (const auto& c : cases) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(commit ? "committed" : "dropped");
      ScopedTempDir dir;
      // The old text is 14 bytes and the new one 3, so a copy that did not cut the file short
      // would leave "new and longer".
      write_file(dir.file("f"), "old and longer");
      g_refusal = c.refusal;
      sys.openat = refuse_new_files;
      Output o;
      Stream out;
      const OutputOpen rc = output_open(o, dir.file(c.target).c_str(), out, c.use);
      // The real calls come back before the first check, so the commit runs against the real
      // system and an early return from a failed assertion leaves no refusal behind for other
      // tests.
      sys = kRealSysCalls;
      EXPECT_EQ(rc, c.result);
      if (rc == OutputOpen::opened) {
        EXPECT_FALSE(o.direct);
        stream_write(out, "new", 3);
        // Without the flush, the next check could pass merely because the bytes were still in the
        // stream's buffer.
        ASSERT_EQ(stream_flush(out), StreamFlush::flushed);
        // Nothing reaches the file before the job has succeeded.
        EXPECT_EQ(read_file(dir.file("f")), "old and longer");
        if (commit) {
          EXPECT_EQ(output_commit(o, out), OutputCommit::done);
        } else {
          output_discard(o, out);
        }
      }
      // The comparison and the && bind before the ?:, so "new" is expected only when the output
      // was opened and also committed.
      EXPECT_EQ(read_file(dir.file("f")), rc == OutputOpen::opened && commit ? "new" : "old and longer");
      EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
    }
  }
}

TEST(Output, PathQuestions) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "x");
  // The link text is relative, so it is resolved from the directory that holds the link, not from
  // the test's working directory.
  ASSERT_EQ(symlink("f", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The kind is that of the file a link leads to, while the link flag is about the name itself:
  // "dangling" is therefore none and still a link. "f/below" goes through a regular file, which
  // the system reports with a different error than a missing name, yet it must also count as none.
  const struct {
    const char* name;
    PathKind kind;
    bool link;
  } cases[] = {
      {"f", PathKind::regular, false},    {"link", PathKind::regular, true}, {"dangling", PathKind::none, true},
      {"d", PathKind::other, false},      {"fifo", PathKind::other, false},  {"missing", PathKind::none, false},
      {"f/below", PathKind::none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_kind(dir.file(c.name).c_str()), c.kind);
    EXPECT_EQ(path_is_link(dir.file(c.name).c_str()), c.link);
  }
  EXPECT_TRUE(same_existing_file(dir.file("f").c_str(), dir.file("link").c_str()));
  // Another spelling of the same path must match, so comparing the strings is not enough. The last
  // comparison shows the reverse: two equal strings do not match when no file stands there.
  EXPECT_TRUE(same_existing_file(dir.file("f").c_str(), (dir.path + "/./f").c_str()));
  EXPECT_FALSE(same_existing_file(dir.file("f").c_str(), dir.file("d").c_str()));
  EXPECT_FALSE(same_existing_file(dir.file("missing").c_str(), dir.file("missing").c_str()));
  EXPECT_TRUE(path_readable(dir.file("f").c_str()));
  EXPECT_FALSE(path_readable(dir.file("missing").c_str()));
}

}  // namespace
}  // namespace kestrel::test
