#include "platform/process.h"

namespace kestrel {

void process_arguments(int&, char**&) {}

PathStyle path_style() { return PathStyle::posix; }

}  // namespace kestrel
