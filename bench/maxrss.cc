// maxrss REPORT PROGRAM [ARGS...]: runs PROGRAM and writes its peak resident
// set in KiB to REPORT, like GNU time's %M; the exit status is PROGRAM's.
// It has to be a small program of its own: a child started from a large
// process (a script interpreter) inherits that process's resident pages
// until its exec, and the kernel counts them in the child's peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: maxrss REPORT PROGRAM [ARGS...]\n", stderr);
    return 127;
  }
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return 127;
  if (std::FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%ld\n", ru.ru_maxrss);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
