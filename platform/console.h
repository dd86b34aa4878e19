// The console: standard output. The fixed texts of kestrel are held as code
// page 437 bytes, the calculator world's PC code page; a Linux terminal speaks
// UTF-8, so fixed texts are converted on the way out, and bytes the user
// typed pass unchanged. A Windows console shows all of it as UTF-16,
// whatever its code page. Standard output redirected to a file or pipe on
// Windows gets code page 437 bytes with CR LF line ends, as DOS wrote them:
// the user's words (UTF-8 there too) are converted, "?" for a character the
// code page lacks.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrel {

// Writes a fixed text, converting code page 437 to UTF-8.
void console_write_cp437(std::string_view text);
// Writes bytes the user typed.
void console_write_raw(std::string_view bytes);
// Writes out what is buffered.
void console_flush();

// The UTF-8 form of a code page 437 byte from 128 to 255.
std::string_view cp437_utf8(unsigned char c);

// The system's part. What standard output takes, asked once: UTF-8 with
// line feeds, or code page 437 with CR LF.
enum class ConsoleForm { utf8, cp437_crlf };
ConsoleForm console_form();
// Writes n bytes of the chosen form to standard output, giving up on an error.
void console_out(const char* bytes, std::size_t n);

}  // namespace kestrel
