// The console: standard output. The fixed texts of kestrel are held as code
// page 437 bytes, the calculator world's PC code page; a Linux terminal speaks
// UTF-8, so fixed texts are converted on the way out. Bytes the user typed are
// passed through unchanged.
#pragma once

#include <string_view>

namespace kestrel {

// Writes a fixed text, converting code page 437 to UTF-8.
void console_write_cp437(std::string_view text);
// Writes bytes unchanged.
void console_write_raw(std::string_view bytes);
// Writes out what is buffered.
void console_flush();

}  // namespace kestrel
