// The POSIX side of the test helpers: scratch directories, a run of the
// built program in a child process with its console on a pipe.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/support.h"

namespace kestrel::test {

// Writes to this device fail with ENOSPC, as on a full disk. The Windows side sets the pointer to
// null.
const char* const kFullDevice = "/dev/full";
const bool kPermissionBits = true;
const bool kSymbolicLinks = true;

ScopedTempDir::ScopedTempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so both fall back to /tmp.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kestrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a zero byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = buf.data();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests make directories read-only; give the owner write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the second test keeps chmod from changing a directory outside
    // the tree. The mode is set before the iterator's next increment, which has to open this
    // directory to descend into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

// Names come back sorted because readdir promises no order. Dot files are included, and a
// directory that can't be opened gives an empty list.
std::vector<std::string> ScopedTempDir::listing() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

namespace {

constexpr uid_t kNobody = 65534;

// Reads until end of file, which on a pipe comes only when every copy of the write end is closed.
// A read error ends it too, keeping what arrived so far.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

}  // namespace

void give_to_nobody(const std::string& path) {
  // Only root may give files away. The as_nobody option of run_kestrel is likewise ignored for
  // other users, so the two go together.
  if (geteuid() != 0) return;
  std::error_code ec;
  // The scratch directory's parent must let nobody through.
  chmod(path.c_str(), 0755);
  // lchown changes a link itself and never its target.
  lchown(path.c_str(), kNobody, kNobody);
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    lchown(it->path().c_str(), kNobody, kNobody);
}

RunResult run_kestrel(const std::vector<std::string>& args, const RunOptions& o) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  char shell_templ[] = "/tmp/kestrel-shell-XXXXXX";
  int shell_fd = -1;
  if (o.open_shell_fd) {
    shell_fd = mkstemp(shell_templ);
    if (shell_fd < 0) throw std::runtime_error("mkstemp");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    // Both pipe ends are closed before descriptor 3 is set up, because pipe() may have returned 3
    // as one of them.
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (shell_fd >= 0) {
      // If mkstemp already returned 3, dup2 would do nothing and the close would take the
      // descriptor away from the child.
      if (shell_fd != 3) {
        dup2(shell_fd, 3);
        close(shell_fd);
      }
    } else {
      close(3);
    }
    if (o.as_nobody && geteuid() == 0) {
      // The group goes first: once the user id is no longer root's, setgid would be refused.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(127);
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    const char* program = o.program.empty() ? KESTREL_BIN : o.program.c_str();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The parent's own write end must go first, or drain would wait forever for end of file.
  close(out_pipe[1]);
  RunResult r;
  r.out = drain(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  // Waiting comes after draining, since a child with more output than the pipe holds would block
  // and never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  if (shell_fd >= 0) {
    r.shell = read_file(shell_templ);
    close(shell_fd);
    unlink(shell_templ);
  }
  return r;
}

ShellRun sh(const std::string& script, const std::string& dir) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Scripts reach the built program as $K.
    setenv("K", KESTREL_BIN, 1);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ShellRun r;
  // Both pipes are polled together: reading one to its end first could hang while the script
  // blocks on the other, full one.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_ends = 2;
  while (open_ends > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, so the read below collects any remaining bytes and then gets
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the slot stays in place and i still matches
        // into[i].
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

}  // namespace kestrel::test
