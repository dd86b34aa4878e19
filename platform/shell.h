// Shell hand-back. A program that starts kestrel with /SHELL gets the error
// text instead of the console: a count byte and that many bytes, the way a
// DOS parent finds it in its command-tail area. On Linux the channel is file
// descriptor 3, when the caller opened it for writing; on Windows it is C
// runtime descriptor 3, which a caller passes with the _spawn family.
#pragma once

#include <cstddef>

namespace kestrel {

// Looks once whether descriptor 3 is open for writing. Called at start-up,
// before any file is opened, so that a file of this run can never take that
// number and receive the text.
void shell_probe();

// The area holds a count byte and at most this many text bytes.
inline constexpr std::size_t kShellAreaText = 127;

// Writes the count byte and the text; a text longer than the area is cut to
// its first 126 bytes and its closing line feed. Does nothing when no
// channel is open.
void shell_hand_back(const char* text, std::size_t n);

// The system's part: writes the n bytes to the channel found by
// shell_probe, or nothing when there is none.
void shell_channel_write(const unsigned char* bytes, std::size_t n);

}  // namespace kestrel
