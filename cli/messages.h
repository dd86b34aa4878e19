// What the user or a calling program ever sees: the banner, the eleven
// numbered messages and the error exit. Each message number is also the
// process's exit status.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

inline constexpr int kMessageCount = 11;

// Message numbers, as fail takes them.
inline constexpr int kMsgCannotOverwrite = 1;  // output or copy-back target
inline constexpr int kMsgCannotOpen = 2;       // a file cannot be opened or read
inline constexpr int kMsgBadHeader = 3;
inline constexpr int kMsgBadAppFile = 4;
inline constexpr int kMsgVariableExists = 5;
inline constexpr int kMsgVariableMissing = 6;
inline constexpr int kMsgBadSequence = 7;  // an HP 28 capture or a UTF-8 source that cannot be read
inline constexpr int kMsgBadMode = 8;
inline constexpr int kMsgBadOption = 9;
inline constexpr int kMsgNoTemporary = 10;
inline constexpr int kMsgSyntax = 11;  // no file word

// A message as the program shows it (code page 437 bytes, a line feed
// before and after) and the same in English for a reader of the program's
// other faces (the module, the page), plain ASCII without line feeds. Both
// hold "%s" where the argument stands, or neither does.
struct MessageText {
  std::string_view german;
  std::string_view english;
};

// Index 0 is message 1.
extern const MessageText MessageTable[kMessageCount];

// The same without ending the process: a run of many jobs shows each
// job's message and goes on.
void show_message(int number, char* arg, bool shell);

// The message text as fail forms it, from its first byte (`shell` set: from
// after the leading line feed). The argument is used as given.
std::string format_message(int number, const char* arg, bool shell);

// The version the banner and "--version" show.
inline constexpr char kVersion[] = "1.10";

void print_banner(const char* version);

}  // namespace kestrel
