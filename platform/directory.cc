/*
 * Collects the directory's names into one buffer of NUL-terminated strings, then looks each one up
 * relative to the still open descriptor, keeps the regular files and sorts them by byte value. A
 * directory that cannot be opened or read leaves `out` empty.
 */
#include "platform/directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace kestrel {

DirectoryList list_directory(const char* dir, std::vector<DirectoryEntry>& out) {
  out.clear();
  // Through openat: the Windows table opens a directory only there.
  const int fd = sys.openat(AT_FDCWD, dir[0] == '\0' ? "." : dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return DirectoryList::failed;
  std::string names(4096, '\0');
  ssize_t used = -1;
  // A directory of many files takes a larger buffer.
  while ((used = sys.read_names(fd, names.data(), names.size())) < 0 && errno == ERANGE) names.resize(names.size() * 4);
  if (used < 0) {
    const int e = errno;
    sys.close(fd);
    errno = e;
    return DirectoryList::failed;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(used);) {
    const char* name = names.data() + i;
    i += std::strlen(name) + 1;
    FileStat st;
    // Flag 0 follows links, so a link to a regular file is listed with its target's size; a name
    // that vanished since the read is skipped.
    if (name[0] == '.' || sys.fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(DirectoryEntry{name, static_cast<long long>(st.st_size)});
  }
  sys.close(fd);
  std::sort(out.begin(), out.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return DirectoryList::listed;
}

}  // namespace kestrel
