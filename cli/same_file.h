// Do two file words name one file? Decided from the words, the current drive
// and directory, and, when the words differ, from the files themselves
// (device and inode), so that another spelling of the source is never
// emptied by creating the target.
#pragma once

namespace kestrel {

inline constexpr int kDriveBuf = 3;
inline constexpr int kDirBuf = 258;
inline constexpr int kNameBuf = 256;
inline constexpr int kExtBuf = 256;

// Splits a word into drive ("C:"), directory (through the last "\\" or "/"),
// name and extension (from the last "." of the rest).
void split_path(const char* word, char* drive, char* dir, char* name, char* ext);

// Whether both words name one file.
bool same_file(const char* path_a, const char* path_b);

}  // namespace kestrel
