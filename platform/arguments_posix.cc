/*
 * Gives POSIX path rules and leaves wildcards in file words alone.
 */
#include "platform/process.h"

namespace kestrel {

PathStyle path_style() { return PathStyle::posix; }

// The result always holds one word: `*.txt` gives just `*.txt`.
std::vector<std::string> expand_file_word(const std::string& word) { return {word}; }

}  // namespace kestrel
