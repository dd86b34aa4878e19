// Test helpers: scratch directories, byte files, running the built binary.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrel::test {

// The two lines the program prints first on the console, as the terminal gets them.
inline const std::string kBanner = "Cadmus  Version 1.10\nUmsetzer f\xc3\xbcr HP 48- und HP 28-Transferdateien\n";

// Message `n` as the console shows it, in UTF-8, with `word` where the
// message names one; "" for a number no test uses.
inline std::string message_text(int n, const std::string& word) {
  // clang-format off
  switch (n) {
    case 1: return "\nFehler: Datei " + word + " kann nicht \xc3\xbc" "berschrieben werden !\n";
    case 2: return "\nFehler: Datei " + word + " kann nicht ge\xc3\xb6" "ffnet werden !\n";
    case 3: return "\nFehler: Ung\xc3\xbcltiger Header !\n";
    case 4: return "\nFehler: Ung\xc3\xbcltige APP-Datei " + word + " !\n";
    case 5: return "\nFehler: APP-Variable " + word + " existiert bereits !\n";
    case 6: return "\nFehler: APP-Variable " + word + " existiert nicht !\n";
    case 7: return "\nFehler: Ung\xc3\xbcltige Sequenz in Datei " + word + " !\n";
    case 8: return "\nFehler: Ung\xc3\xbcltiger Umsetzungscode " + word + " !\n";
    case 9: return "\nFehler: Ung\xc3\xbcltige Option " + word + " !\n";
    case 11: return "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n";
  }
  // clang-format on
  return "";
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the helper goes out of scope.
struct ScopedTempDir {
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
  // Names in the directory, sorted, "." and ".." left out.
  std::vector<std::string> listing() const;
};

// What the system under test has: a device that refuses every byte written
// to it (null on Windows, where the rows that need one are left out), and
// POSIX permission bits and owners, and symbolic links that kestrel follows.
extern const char* const kFullDevice;
extern const bool kPermissionBits;
extern const bool kSymbolicLinks;
// False for a case whose words name a full device the system does not have.
bool runs_here(const std::vector<std::string>& args);

// Paths are UTF-8 on every system, as kestrel takes them.
std::filesystem::path fs_path(const std::string& utf8);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct RunResult {
  int exit_code = -1;   // -1 when killed by a signal
  int signal = 0;       // the signal that ended it
  std::string out;      // standard output bytes (on Windows as UTF-8 with line feeds)
  std::string raw_out;  // on Windows: the bytes as written
  std::string shell;    // what arrived on descriptor 3 (when asked for)
};

struct RunOptions {
  std::string cwd;             // working directory, empty: unchanged
  bool open_shell_fd = false;  // give the child descriptor 3 for writing
  bool as_nobody = false;      // when run by root, run as user nobody, so permissions count
  std::string program;         // another program built for the tests, empty: kestrel
};

// When run by root: hands the tree to user nobody (see RunOptions::as_nobody).
void give_to_nobody(const std::string& path);

// The code page 437 form of a message text written in UTF-8 (its umlauts).
std::string to_cp437(const std::string& utf8);

// Sets up `files` in a fresh scratch directory, runs kestrel there with
// `args` and /SHELL, and expects exit status `code`, nothing on the console
// and `message` (UTF-8, without its line ends) handed back on descriptor 3.
void expect_failure_in_shell_form(const std::map<std::string, std::string>& files, std::vector<std::string> args,
                                  int code, const std::string& message);

// One run of kestrel in a fresh scratch directory and the files it leaves.
struct FileRunCase {
  const char* what;
  std::map<std::string, std::string> before;  // files made before the run
  std::vector<std::string> args;
  int code;                                  // exit status
  std::map<std::string, std::string> after;  // files whose content is checked
  std::string message = "";                  // the message line (UTF-8) when code is not 0
};

// Checks exit status, message and files; the directory must hold exactly
// the files of `before` and `after` (no temporary, nothing stray). A
// failure is checked once more in shell form.
void check_file_run(const FileRunCase& c);

// Runs the built kestrel with `args` (program name not included).
RunResult run_kestrel(const std::vector<std::string>& args, const RunOptions& o = {});

// POSIX only: a /bin/sh script and what it wrote on each output stream.
struct ShellRun {
  int code = -1;  // exit status of the script, -1 when killed
  std::string out;
  std::string err;
};

// Runs `script` with /bin/sh in `dir`, kestrel's path in $K, standard input
// empty; collects both output streams.
ShellRun sh(const std::string& script, const std::string& dir);

}  // namespace kestrel::test

#include <memory>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "platform/stream.h"

namespace kestrel::test {

// A source stream over given bytes and an output stream into an empty
// file, both in memory, for testing routines that read and write streams.
struct StreamPair {
  MemoryFile in_file;
  MemoryFile out_file;
  std::unique_ptr<Stream> in = std::make_unique<Stream>();
  std::unique_ptr<Stream> out = std::make_unique<Stream>();
  // The codec's state between them, fresh with the pair.
  Decoder d;
  Encoder e;
  StreamPair();
  ~StreamPair();
  // Replaces the source with one that reads `bytes` from its start.
  void set_input(const std::string& bytes);
  // Closes the output and returns every byte written to it.
  std::string output();
};

// The bytes of a stream from where it stands to its end.
std::string rest_of(Stream& s);

// A transfer file in `mode` that holds every character 0 to 255 in code,
// in a string, in a comment and in a counted string (each where it does
// not end the string or comment it stands in), and the codes 128 to 255
// behind the header's ";".
std::string every_character_text(int mode);

}  // namespace kestrel::test
