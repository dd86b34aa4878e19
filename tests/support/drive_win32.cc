/*
 * Gives tests a scratch directory on a second drive and lets them change current directories
 * without lasting effect. DriveDir fills its fields only once the directory exists, and
 * CurrentDirectory notes a drive only after entering it, so the destructors work from what was
 * recorded.
 */
#include <direct.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/drive.h"
#include "support/support.h"

namespace kestrel::test {

// Bit n - 1 of the mask is drive n: R is 18 and bit 17, Z is 26 and bit 25. Only R to Z are tried,
// so 0 can come back while an earlier letter is free.
int free_drive_number() {
  const DWORD used = GetLogicalDrives();
  for (int n = 18; n <= 26; ++n)  // from R on, past the test drive
    if ((used & (1u << (n - 1))) == 0) return n;
  return 0;
}

DriveDir::DriveDir() {
  const char* drive = std::getenv("KESTREL_TEST_DRIVE");
  if (drive == nullptr || drive[0] == '\0') return;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char n[32];
    std::snprintf(n, sizeof n, "kestrel-test-%08x", static_cast<unsigned>(rd()));
    const std::string p = std::string(1, drive[0]) + ":\\" + n;
    std::error_code ec;
    // An existing directory gives false here, so another random name is tried and nobody else's
    // directory is ever taken over and later removed.
    if (std::filesystem::create_directory(fs_path(p), ec)) {
      letter = std::string(1, drive[0]);
      name = n;
      path = p;
      return;
    }
  }
}

DriveDir::~DriveDir() {
  if (path.empty()) return;
  std::error_code ec;
  // Windows refuses to delete read-only files, so their attributes are cleared first.
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(fs_path(path), ec);
}

CurrentDirectory::CurrentDirectory() {
  wchar_t buf[4 * MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(4 * MAX_PATH, buf);
  saved.assign(buf, n);
}

int CurrentDirectory::enter(const std::string& path) {
  const std::filesystem::path p = fs_path(path);
  if (!SetCurrentDirectoryW(p.c_str())) return -1;
  // The variable's name takes a capital letter: entering "q:\\x" sets "=Q:".
  const wchar_t drive = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(path[0])));
  const wchar_t name[] = {L'=', drive, L':', 0};
  SetEnvironmentVariableW(name, p.c_str());
  variables += drive;
  return 0;
}

CurrentDirectory::~CurrentDirectory() {
  for (wchar_t drive : variables) {
    const wchar_t name[] = {L'=', drive, L':', 0};
    SetEnvironmentVariableW(name, nullptr);
  }
  SetCurrentDirectoryW(saved.c_str());
}

}  // namespace kestrel::test
