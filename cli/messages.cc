#include "cli/messages.h"

#include "codec/ascii.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kestrel {

// Code page 437: \x81 is u-umlaut, \x94 o-umlaut, \x84 a-umlaut. A hex escape
// runs on over hex digits, so the texts are split where one would follow.
// clang-format off
const MessageText MessageTable[kMessageCount] = {
    {"\nFehler: Datei %s kann nicht \x81" "berschrieben werden !\n", "The file %s cannot be written."},
    {"\nFehler: Datei %s kann nicht ge\x94" "ffnet werden !\n", "The file %s cannot be opened."},
    {"\nFehler: Ung\x81" "ltiger Header !\n", "The transfer header is not valid."},
    {"\nFehler: Ung\x81" "ltige APP-Datei %s !\n", "%s is no valid APP file."},
    {"\nFehler: APP-Variable %s existiert bereits !\n", "The APP variable %s exists already."},
    {"\nFehler: APP-Variable %s existiert nicht !\n", "The APP variable %s does not exist."},
    {"\nFehler: Ung\x81" "ltige Sequenz in Datei %s !\n", "The file %s holds an invalid sequence."},
    {"\nFehler: Ung\x81" "ltiger Umsetzungscode %s !\n", "%s is no valid translation mode."},
    {"\nFehler: Ung\x81" "ltige Option %s !\n", "%s is no valid option."},
    {"\nFehler: Tempor\x84" "re Datei kann nicht ge\x94" "ffnet werden !\n", "No temporary file can be made."},
    {"\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n", "Usage: kestrel source [target] [options]"},
};
// clang-format on

namespace {

constexpr std::string_view kNull = "(null)";

void upper_case(char* s) {
  for (; *s != '\0'; ++s) *s = ascii_upper(*s);
}

}  // namespace

std::string format_message(int number, const char* arg, bool shell) {
  std::string_view text = MessageTable[number - 1].german;
  if (shell) text.remove_prefix(1);
  std::string out;
  std::size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  out.append(text.substr(0, at));
  out.append(arg != nullptr ? std::string_view(arg) : kNull);
  out.append(text.substr(at + 2));
  return out;
}

void show_message(int number, char* arg, bool shell) {
  if (arg != nullptr) upper_case(arg);
  if (shell) {
    std::string text = format_message(number, arg, true);
    // Temporaries go first: a caller that reads no hand-back must not
    // leave one behind.
    process_cleanup();
    shell_hand_back(text.data(), text.size());
  } else {
    // The fixed text is converted for the terminal; the argument's bytes are the user's.
    std::string_view text = MessageTable[number - 1].german;
    std::size_t at = text.find("%s");
    if (at == std::string_view::npos) {
      console_write_cp437(text);
    } else {
      console_write_cp437(text.substr(0, at));
      console_write_raw(arg != nullptr ? std::string_view(arg) : kNull);
      console_write_cp437(text.substr(at + 2));
    }
  }
}

void print_banner(const char* version) {
  console_write_cp437("Cadmus  Version ");
  console_write_raw(version);
  console_write_cp437("\n");
  console_write_cp437("Umsetzer f\x81r HP 48- und HP 28-Transferdateien\n");
  // Out at once: a target that is the terminal under another name (/dev/tty)
  // is written directly, and the banner must not land after the result.
  console_flush();
}

}  // namespace kestrel
