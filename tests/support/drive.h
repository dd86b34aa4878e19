// Windows test helpers: a scratch directory on a second drive, and the
// current directories of all drives kept. Under wine the second drive is a
// link in the prefix's own dosdevices directory that the test runner makes;
// its letter comes in KESTREL_TEST_DRIVE.
#pragma once

#include <string>

namespace kestrel::test {

// 1 for A; 0 when every letter is taken.
int free_drive_number();

// A fresh directory in the root of the second drive, removed with
// everything in it at the end.
struct DriveDir {
  DriveDir();
  ~DriveDir();
  DriveDir(const DriveDir&) = delete;
  DriveDir& operator=(const DriveDir&) = delete;
  bool ok() const { return !letter.empty(); }
  std::string letter;  // "Q"; empty when there is no second drive
  std::string name;    // the directory's name in the root
  std::string path;    // "Q:\\name"
  std::string file(const std::string& n) const { return path + "\\" + n; }
};

// Makes directories current and puts back the current drive and its
// directory when it goes out of scope. Each drive's own directory is kept
// where Windows keeps it for the child processes: in the "=X:" variables
// of the environment, as the command shell sets them.
struct CurrentDirectory {
  CurrentDirectory();
  ~CurrentDirectory();
  // 0, or -1 when `path` ("X:\\...") cannot be made current.
  int enter(const std::string& path);
  std::wstring saved;
  std::wstring variables;  // the drive letters whose variable was set
};

}  // namespace kestrel::test
