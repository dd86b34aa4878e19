/*
 * Answers help or version requests first, otherwise exits with run's status.
 */
#include "cli/driver.h"
#include "cli/usage.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (kestrel::answer_help_or_version(argc, argv)) kestrel::process_exit(0);
  kestrel::process_exit(kestrel::run(argc, argv));
}
