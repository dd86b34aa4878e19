// Standard input as a source ("-"). Its descriptor is copied, so that the
// source can be closed like any other without freeing descriptor 0, and
// the copy reads bytes as they are (no line-end translation). The driver
// then spools it like a pipe: it is read once, from where it stands.
#pragma once

namespace kestrel {

// A copy of descriptor 0 above 2, in binary form; -1 with errno set.
int standard_input_copy();

}  // namespace kestrel
