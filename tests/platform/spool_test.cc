// Spooling a source that can be read only once: every byte arrives in a
// nameless temporary file that reads and seeks like a regular file; a
// failure leaves the source open and no temporary file.
#include "platform/spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/stream.h"
#include "platform/sys.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

std::string every_byte(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
  return s;
}

// A pipe whose far end writes `data` and closes, from a thread of its own,
// since the pipe holds less than the data.
struct FeedingPipe {
  int fds[2];
  std::thread writer;
  explicit FeedingPipe(const std::string& data) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, data] {
      std::size_t done = 0;
      while (done < data.size()) {
        ssize_t n = write(fds[1], data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
  }
  ~FeedingPipe() { writer.join(); }
};

std::string read_all(Stream& s) {
  std::string got;
  for (int c; (c = stream_get(s)) >= 0;) got.push_back(static_cast<char>(c));
  return got;
}

TEST(Spool, KindsOfSource) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "x");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const struct {
    const char* what;
    int fd;
    SourceKind kind;
  } cases[] = {
      {"regular file", open(dir.file("f").c_str(), O_RDONLY), SourceKind::regular},
      {"pipe", fds[0], SourceKind::once},
      {"terminal", open(ptsname(master), O_RDONLY | O_NOCTTY), SourceKind::once},
      {"directory", open(dir.path.c_str(), O_RDONLY), SourceKind::other},
      {"device that is no terminal", open("/dev/null", O_RDONLY), SourceKind::other},
      {"closed descriptor", -1, SourceKind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_kind(c.fd), c.kind) << c.what;
    if (c.fd >= 0) close(c.fd);
  }
  close(fds[1]);
  close(master);
}

TEST(Spool, EveryByteReadsAndSeeksAsFromAFile) {
  const std::string data = every_byte(5 * kStreamBufferSize / 2 + 3);
  FeedingPipe feed(data);
  struct stat pipe_st;
  ASSERT_EQ(fstat(feed.fds[0], &pipe_st), 0);
  Stream s;
  stream_attach(s, feed.fds[0], true, false);
  ASSERT_EQ(spool_source(s), SpoolResult::done);
  EXPECT_NE(s.fd, feed.fds[0]);
  // The freed number may be taken at once by another file of the process:
  // what counts is that it no longer reads the pipe.
  struct stat now;
  const bool still_pipe = fstat(feed.fds[0], &now) == 0 && now.st_dev == pipe_st.st_dev && now.st_ino == pipe_st.st_ino;
  EXPECT_FALSE(still_pipe) << "the pipe is closed";
  struct stat st;
  ASSERT_EQ(fstat(s.fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 0u) << "the temporary file has no name to leave behind";
  EXPECT_EQ(read_all(s), data);
  ASSERT_EQ(stream_seek(s, 1), 0);
  EXPECT_EQ(read_all(s), data.substr(1));
  EXPECT_EQ(stream_close(s), 0);
}

TEST(Spool, EmptySource) {
  FeedingPipe feed("");
  Stream s;
  stream_attach(s, feed.fds[0], true, false);
  ASSERT_EQ(spool_source(s), SpoolResult::done);
  EXPECT_EQ(stream_get(s), -1);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(stream_close(s), 0);
}

// A call of the spool failing, and what the spool then says.
struct SpoolCase {
  const char* what;
  Call call;
  int error;
  SpoolResult result;
};

TEST(Spool, FailuresLeaveTheSourceOpen) {
  const SpoolCase cases[] = {
      {"no temporary file", Call::open, EMFILE, SpoolResult::no_temporary},
      {"the source cannot be read", Call::read, EIO, SpoolResult::read_failed},
      {"the temporary file is full", Call::write, ENOSPC, SpoolResult::no_temporary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FeedingPipe feed(every_byte(1000));
    Stream s;
    stream_attach(s, feed.fds[0], true, false);
    SpoolResult r;
    {
      ScopedFault fault(c.call, 1, c.error);
      r = spool_source(s);
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(s.fd, feed.fds[0]);
    // Drain the pipe, so that its writer can finish.
    read_all(s);
    stream_close(s);
  }
}

// A file system that makes no nameless files: the temporary is made with a
// name, which is unlinked at once. The name made is kept for the test.
int refuse_nameless(const char* p, int f, mode_t m) {
  if ((f & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return kRealSysCalls.open(p, f, m);
}
std::string g_named;
int named_temporary(char* p, int f) {
  const int fd = kRealSysCalls.mkostemp(p, f);
  if (fd >= 0) g_named = p;
  return fd;
}

TEST(Spool, WithoutNamelessFilesTheNamedTemporaryIsUnlinkedAtOnce) {
  const SpoolCase cases[] = {
      {"the named way", Call::any, 0, SpoolResult::done},
      {"no name can be made", Call::mkostemp, EMFILE, SpoolResult::no_temporary},
      {"the name cannot be removed", Call::unlinkat, EIO, SpoolResult::no_temporary},
  };
  const std::string data = every_byte(3 * kStreamBufferSize / 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FeedingPipe feed(data);
    Stream s;
    stream_attach(s, feed.fds[0], true, false);
    g_named.clear();
    SysCalls beneath = kRealSysCalls;
    beneath.open = refuse_nameless;
    beneath.mkostemp = named_temporary;
    SpoolResult r;
    int error;
    {
      ScopedFault fault(c.call, c.error == 0 ? 0 : 1, c.error);
      fault_beneath(beneath);
      r = spool_source(s);
      error = errno;
    }
    EXPECT_EQ(r, c.result);
    if (c.call != Call::mkostemp) {
      EXPECT_EQ(g_named.rfind("/tmp/.kestrel-source-", 0), 0u) << g_named;
      EXPECT_NE(access(g_named.c_str(), F_OK), 0) << g_named << " is left behind";
    }
    if (r == SpoolResult::done) {
      struct stat st;
      ASSERT_EQ(fstat(s.fd, &st), 0);
      EXPECT_EQ(st.st_nlink, 0u);
      EXPECT_EQ(read_all(s), data);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(s.fd, feed.fds[0]);
      read_all(s);
    }
    stream_close(s);
  }
}

}  // namespace
}  // namespace kestrel::test
