// The module's run: main's work with the exit status returned, not the
// process ended, so that one instance of the module serves one run after
// another. What a run leaves (a stream, a temporary, the console's buffer)
// is given up before it returns, as at the end of a process.
#include "cli/driver.h"
#include "cli/usage.h"
#include "platform/process.h"

extern "C" __attribute__((used, visibility("default"))) int kestrel_main(int argc, char** argv) {
  using namespace kestrel;
  process_arguments(argc, argv);
  const int status = answer_help_or_version(argc, argv) ? 0 : run(argc, argv);
  process_cleanup();
  return status;
}
