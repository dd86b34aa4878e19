// Standard input as a source ("-"), or another descriptor the caller gave
// and a source word names (/dev/stdin, /dev/fd/4). The descriptor is
// copied, so that the source can be closed like any other without freeing
// the caller's number, and the copy reads bytes as they are (no line-end
// translation). The driver spools "-" like a pipe: it is read once, from
// where it stands; a regular file on a named descriptor is read from its
// start, as opening its name would.
#pragma once

namespace kestrel {

// A copy of descriptor `fd` above 2, in binary form; -1 with errno set.
int descriptor_copy(int fd);

// Whether descriptor `fd` can be read: false for one open for writing
// only. On Windows, which cannot tell writing only from reading and
// writing, always true (the read then fails by itself).
bool descriptor_reads(int fd);

}  // namespace kestrel
