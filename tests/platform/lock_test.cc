// Exclusive locks between runs: a second run waits, and works on what the
// first one left, not on the file it replaced.
#include "platform/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/support.h"

namespace kestrel::test {
namespace {

TEST(Lock, SecondRunWaitsAndLocksWhatTheFirstLeft) {
  const struct {
    const char* what;
    bool exists;  // the file is there when the runs start
  } cases[] = {
      {"the first run replaces the file", true},
      {"the first run creates the file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string f = dir.file("lib.app");
    if (c.exists) write_file(f, "first");
    FileLock first;
    ASSERT_EQ(lock_file(first, f.c_str()), LockResult::held);

    int ready[2], got[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(got), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The second run: 0 when it holds the lock on the file that stands now.
      // It is another process, not a sharer of the first run's descriptor.
      close(first.fd);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      FileLock second;
      if (lock_file(second, f.c_str()) != LockResult::held) _exit(3);
      if (write(got[1], "g", 1) != 1) _exit(2);
      struct stat held, now;
      if (fstat(second.fd, &held) != 0 || stat(f.c_str(), &now) != 0) _exit(4);
      _exit(held.st_ino == now.st_ino && read_file(f) == "second" ? 0 : 5);
    }
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    usleep(100 * 1000);  // let the second run reach its wait
    pollfd p{got[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the second run did not wait";
    // The first run's rename of its result over the file.
    write_file(dir.file("tmp"), "second");
    ASSERT_EQ(rename(dir.file("tmp").c_str(), f.c_str()), 0);
    unlock_file(first);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], got[0], got[1]}) close(fd);
  }
}

}  // namespace
}  // namespace kestrel::test
