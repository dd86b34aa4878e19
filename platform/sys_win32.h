// What the two files of the Windows system-call table share: the calls
// that directories_win32.cc builds the relative ones on, and those it makes.
#pragma once

#include <string>

#include "platform/sys.h"

namespace kestrel {

// A UTF-8 path as a wide string; false with ENOENT for none.
bool wide_path(const char* path, std::wstring& w);
int real_open(const char* path, int flags, mode_t mode);
int real_stat(const char* path, FileStat* st);

// The directory descriptor `fd` (if it is one) is closed.
void forget_directory(int fd);
int real_openat(int dir, const char* name, int flags, mode_t mode);
int real_fstatat(int dir, const char* name, FileStat* st, int flags);
ssize_t real_readlinkat(int dir, const char* name, char* buf, size_t n);
int real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int real_unlinkat(int dir, const char* name, int flags);
ssize_t real_read_names(int dir, char* buf, size_t n);

}  // namespace kestrel
