// The browser build has no serial port (a page reaches one through Web
// Serial, outside this program): the Kermit commands are still known words,
// so that none is taken for a file, and each ends with a line saying why.
#include <string>

#include "cli/transfer.h"
#include "platform/notes.h"

namespace kestrel {

int run_transfer(int, char** argv) {
  note_write(std::string("kestrel: ") + argv[1] + ": this build has no serial port to carry files over");
  return 2;
}

}  // namespace kestrel
