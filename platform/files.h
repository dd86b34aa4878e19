// Files as the jobs ask about them, whatever the system: what kind of file
// a path names and whether two paths name one existing file.
#pragma once

namespace kestrel {

enum class PathKind {
  missing,  // nothing there, or it cannot be looked at
  regular,  // a file that can be read from its start again and replaced
  other,    // a directory, a device, a FIFO or pipe
};

PathKind path_kind(const char* path);

// Two spellings of one existing file: a relative against an absolute
// directory, "." and ".." steps, links; on Linux the same device and inode,
// on Windows the same volume serial number and file index.
bool same_existing_file(const char* a, const char* b);

}  // namespace kestrel
