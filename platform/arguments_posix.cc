#include "platform/process.h"

namespace kestrel {

void process_arguments(int&, char**&) {}

}  // namespace kestrel
