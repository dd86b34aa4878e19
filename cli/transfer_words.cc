// The Kermit commands' words, shared by the commands themselves and by the
// builds that have no serial port to run them over.
#include <algorithm>
#include <iterator>

#include "cli/transfer.h"

namespace kestrel {
namespace {

struct CommandWord {
  const char* word;
  TransferCommand command;
};
constexpr CommandWord kCommands[] = {
    {"--send", TransferCommand::send},     {"--get", TransferCommand::get},   {"--serve", TransferCommand::serve},
    {"--finish", TransferCommand::finish}, {"--list", TransferCommand::list},
};

}  // namespace

bool transfer_command_of(std::string_view word, TransferCommand& command) {
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const CommandWord& c) { return word == c.word; });
  if (found == std::end(kCommands)) return false;
  command = found->command;
  return true;
}

bool is_transfer_command(std::string_view word) {
  TransferCommand unused{};
  return transfer_command_of(word, unused);
}

const char* transfer_command_word(TransferCommand command) {
  for (const CommandWord& c : kCommands)
    if (c.command == command) return c.word;
  return "";
}

}  // namespace kestrel
