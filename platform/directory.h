// What a directory holds, for a server's answer to the directory command:
// the regular files in it, by name, with their sizes. Names beginning with
// "." are left out, as a listing leaves hidden files out.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

struct DirectoryEntry {
  std::string name;
  long long size = 0;
};

// The regular files directly in `dir` ("" for the current directory),
// sorted by name; failed leaves errno set.
enum class DirectoryList { listed, failed };
[[nodiscard]] DirectoryList list_directory(const char* dir, std::vector<DirectoryEntry>& out);

}  // namespace kestrel
