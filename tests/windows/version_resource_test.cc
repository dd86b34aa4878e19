// kestrel.exe names its version and what it is in the file's properties,
// as Windows reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace kestrel::test {
namespace {

// Loads the version block of the built program into one buffer, then queries it twice: the binary
// fixed part for the numbers, the string table for the texts.
TEST(WindowsVersionResource, FileAndProductVersionAndDescription) {
  std::string program = KESTREL_BIN;
  // A path such as /b/kestrel.exe becomes Z:\b\kestrel.exe; Wine by default shows the Unix root as
  // drive Z.
  if (program[0] == '/') program = "Z:" + program;
  std::replace(program.begin(), program.end(), '/', '\\');
  std::wstring path;
  ASSERT_TRUE(win32::to_wide(program, path));
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  // VerQueryValueW hands back pointers into `info`, not copies, so the buffer must outlive `fixed`
  // and each `value`.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // MAKELONG takes the low word first: major 1 is high, minor 10 low, giving 0x0001000A.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(10, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(10, 1));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const struct {
    const wchar_t* name;
    std::string value;
  } strings[] = {
      {L"FileVersion", "1.10"},
      {L"ProductVersion", "1.10"},
      {L"ProductName", "kestrel"},
      {L"OriginalFilename", "kestrel.exe"},
      {L"FileDescription", "kestrel - converter for HP 48 and HP 28 transfer files"},
  };
  for (const auto& s : strings) {
    // The hex digits select the table by language and code page; a resource under another pair
    // fails the lookup.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len)) << s.value;
    EXPECT_EQ(win32::to_utf8(value), s.value);
  }
}

}  // namespace
}  // namespace kestrel::test
