// Runs kestrel's driver in a forked child, as the program itself would run:
// `run`, then the end of the process, which closes the streams and removes
// the temporary files. The child starts from the process-wide states as the
// program starts with them, so every trial is a fresh run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/process.h"
#include "support/support.h"

namespace kestrel::test {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not end by exit
  int signal = 0;
};

// `setup` runs in the child just before `run` (to install faults); the
// console goes to `console_path`, or nowhere when it is empty.
inline ChildResult run_driver_in_child(const std::string& cwd, const std::vector<std::string>& args,
                                       const std::function<void()>& setup = {}, const std::string& console_path = {}) {
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int null = console_path.empty() ? open("/dev/null", O_WRONLY)
                                    : open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || dup2(null, 1) < 0) _exit(125);
    close(null);
    close(3);  // no hand-back channel: the messages go to the console
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The words in writable buffers, as a program receives them.
    std::vector<std::vector<char>> words;
    words.emplace_back(std::begin("kestrel"), std::end("kestrel"));
    for (const std::string& a : args) {
      words.emplace_back(a.begin(), a.end());
      words.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (setup) setup();
    process_exit(run(static_cast<int>(words.size()), argv.data()));
  }
  int status = 0;
  ChildResult r;
  if (waitpid(pid, &status, 0) != pid) return r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A directory's files: name to bytes, permission bits and extended
// attributes (name to value).
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const FileState&) const = default;
};
using DirState = std::map<std::string, FileState>;

inline std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> found;
  char names[4096];
  const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
    if (v >= 0) found[names + at] = std::string(value, static_cast<std::size_t>(v));
  }
  return found;
}

inline DirState dir_state(const ScopedTempDir& dir) {
  DirState s;
  for (const std::string& name : dir.listing()) {
    struct stat st;
    if (lstat(dir.file(name).c_str(), &st) != 0) continue;
    s[name] = FileState{read_file(dir.file(name)), static_cast<mode_t>(st.st_mode & 07777),
                        attributes_of(dir.file(name))};
  }
  return s;
}

// Names of temporary files left in the directory.
inline std::vector<std::string> temp_files(const ScopedTempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.listing())
    if (name.rfind(".kestrel-", 0) == 0) found.push_back(name);
  return found;
}

// Empties the directory and lays out the given files, with mode 0640 and a
// user attribute (where the file system keeps them), so that a replacement
// that loses either shows.
inline constexpr char kFixtureAttribute[] = "user.origin";

inline void lay_out(const ScopedTempDir& dir, const std::map<std::string, std::string>& files) {
  for (const std::string& name : dir.listing()) unlink(dir.file(name).c_str());
  for (const auto& [name, bytes] : files) {
    write_file(dir.file(name), bytes);
    chmod(dir.file(name).c_str(), 0640);
    setxattr(dir.file(name).c_str(), kFixtureAttribute, "calc", 4, 0);
  }
}

}  // namespace kestrel::test
