#include "cli/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  kestrel::process_arguments(argc, argv);
  kestrel::process_exit(kestrel::run(argc, argv));
}
