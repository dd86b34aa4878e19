// The Kermit commands: --send, --get, --serve, --finish and --list carry
// files between this machine and a calculator on a serial port. The words
// after the command are its files or names, its settings (--port, --baud,
// --check, --packet, --timeout, --as, --dir, --replace) and the converter's
// option words, which convert each file on the way as a run with them
// would. Each command is a job of its own file; what they share is here.
//
// Exit status: 0 everything done; 2 a local file or the port cannot be
// opened; 1 a received file cannot be written; 12 the peer refused or the
// line failed; 9 a word that makes no sense (before the port is opened);
// 128 plus the signal's number when the run was stopped. Every failure has
// an English line on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"
#include "platform/output.h"
#include "platform/serial.h"
#include "platform/stream.h"

namespace kestrel {

inline constexpr int kExitPeer = 12;

enum class TransferCommand : std::uint8_t { send, get, serve, finish, list };

struct TransferOptions {
  TransferCommand command = TransferCommand::send;
  std::string program;  // argv[0]
  std::string port;     // --port, else KESTREL_PORT
  unsigned baud = 9600;
  int check = 3;
  int packet = 94;
  int timeout_s = 0;  // 0: as the peer asks, else 5
  std::string as;     // --as: the one file's name on the calculator
  std::string dir;    // --serve --dir
  bool replace = false;
  std::vector<std::string> words;    // files (send) or names (get)
  std::vector<std::string> convert;  // the converter's option words, as typed
};

// The limits a packet's settings have.
inline constexpr int kMinPacket = 10;
inline constexpr int kMaxTimeout = 94;

// Whether `word` is one of the commands, as the first word of a run.
bool is_transfer_command(std::string_view word);
// The command a word names: true and `command` set, or false.
bool transfer_command_of(std::string_view word, TransferCommand& command);
// The word of a command, as typed ("--send").
const char* transfer_command_word(TransferCommand command);

// The whole run of a command: argv[1] is the command. Returns the exit status.
// Where the system has no serial port (the browser), every command ends
// with exit 2 and a line saying so.
int run_transfer(int argc, char** argv);

// ---- shared by the jobs ----

// "kestrel: " and the text, on standard error.
void say(const std::string& text);

// The port the run talks on, and what became of the line.
struct PortLine {
  SerialPort port;
  std::string name;
  bool failed = false;  // a write failed: the line is gone
  int error = 0;
  std::string stop_packet;  // the error packet sent after a Ctrl-C
};

// Opens the port: 0, or 2 with the reason said.
int open_port(PortLine& line, const TransferOptions& o);

// Lets the last packet (the ACK that ends an exchange) leave the port, then
// gives the port back as it was.
void close_port(PortLine& line);

// The session's settings from the command line.
link::Settings settings_of(const TransferOptions& o);

// Runs `s` (role, request and files set; line set here) over the port to
// its end. Returns 0 when it is done; otherwise says why and returns the
// exit status: 12 (refused, no answer, the line failed), 1 (a received file
// not stored: the store said why), 128 + the signal (interrupted; the peer
// was told). `what` names the file in hand when the peer refuses it.
int drive(PortLine& line, link::Session& s, const std::string& what);

// Whether bytes are a binary object (a calculator's object in its own
// form, not a transfer text): they are carried as they are.
bool is_binary_object(std::string_view bytes);

// A file's bytes as they go to the calculator: read whole, and converted
// with the option words unless it is a binary object. 0, or the exit status
// of the failure (said).
int load_for_sending(const TransferOptions& o, const std::string& path, MemoryFile& out);

// The path of a file in a directory ("" for the current one).
std::string path_in(const std::string& dir, const std::string& name);

// The progress line of a file in hand, on a terminal only: begun with the
// file's size (0 when it is not known), shown as its bytes go, and ended
// with the last count standing, before any other line is written.
struct Progress {
  bool shown = false;
  bool written = true;  // the last count is on the line
  std::string name;
  std::uint64_t start_ms = 0;
  std::uint64_t last_ms = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
void progress_begin(Progress& p, const std::string& name, std::uint64_t total);
void progress_show(Progress& p, std::uint64_t done, std::uint64_t total);
void progress_end(Progress& p);

// Why a received file of `name` may not be written into `dir` (no plain
// file name; one of that name is there and --replace was not given), said
// as a line; "" when it may.
std::string received_name_refusal(const TransferOptions& o, const std::string& dir, const std::string& name);

// Receiving files: where they go, and the progress line of the file in hand.
struct Store {
  Progress progress;
  const TransferOptions* options = nullptr;
  std::string dir;    // "" for the current directory
  std::string name;   // the file in hand
  bool text = false;  // it is a text to show (a listing)
  // A file kept as it arrives goes straight into a temporary beside its
  // name; one to convert is held whole in memory first.
  bool streaming = false;
  Output output;
  std::unique_ptr<Stream> out;
  MemoryFile bytes;
  std::vector<std::string> stored;  // the names kept
  int failure = 0;                  // the exit status of the first file not stored
};
link::Files store_files(Store& store);

// Keeps the first failure's exit status.
inline void keep_first(int& first, int status) {
  if (first == 0) first = status;
}

// The jobs.
int send_job(const TransferOptions& o);
int get_job(const TransferOptions& o);
int serve_job(const TransferOptions& o);
int remote_job(const TransferOptions& o);  // --finish and --list

}  // namespace kestrel
