// What the Windows files of the platform layer share: text between UTF-8,
// the form every path and word has inside kestrel, and UTF-16, the form of
// the wide-character API; and the errno value for a Windows error.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::win32 {

// Invalid UTF-8 fails the conversion: the call that needed it then fails
// as for a name that does not exist.
bool to_wide(std::string_view utf8, std::wstring& out);
std::string to_utf8(std::wstring_view wide);

// The errno value that stands for a Windows error code (GetLastError).
int errno_of(unsigned long error);
// Sets errno from GetLastError and returns -1, for a failing call.
int fail_with_last_error();

}  // namespace kestrel::win32
