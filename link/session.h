// One Kermit exchange with a peer: sending a batch of files, asking a
// server for one, being the server, or a server command (finish, bye, the
// directory). The session is driven from outside: the caller feeds it what
// arrives on the line (session_input) and calls session_poll when the time
// session_wait_ms gave has passed; the session writes its packets through
// the Line it was given and reads the time only from its clock. Nothing
// here touches a file or a device: the Files record does that, so tests
// run two sessions against each other in memory, and any byte transport
// (a serial port, a browser's serial API) can carry it.
//
// Stop-and-wait, one packet in flight; sequence numbers mod 64; a packet
// that arrives again is acknowledged again and not stored twice; a packet
// timed out or refused (NAK) is sent again, at most `retries` times in all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/packet.h"
#include "link/params.h"

namespace kestrel::link {

// The byte transport and the clock.
struct Line {
  void* context = nullptr;
  void (*write)(void* context, std::string_view bytes) = nullptr;
  std::uint64_t (*now_ms)(void* context) = nullptr;
};

// One file (or text to show) on its way out. `bytes` stays valid until the
// session asks for the next one or ends.
struct Outgoing {
  std::string name;  // as the F (or X) packet carries it
  std::string_view bytes;
  bool text = false;  // a text to show, not a file to store (a directory listing)
};

// Where files come from and go to. A callback that fails says why in
// `reason`, which goes to the peer in an error packet.
struct Files {
  void* context = nullptr;
  // Sending a batch: the next file, false when none is left.
  bool (*next)(void* context, Outgoing& out) = nullptr;
  // Serving: the file a client asks for, false (with the reason) refuses it.
  bool (*find)(void* context, std::string_view name, Outgoing& out, std::string& reason) = nullptr;
  // Serving: the text answering the directory command.
  bool (*listing)(void* context, std::string_view argument, Outgoing& out, std::string& reason) = nullptr;
  // Receiving: a file (or with `text` a text to show) begins under the
  // name it arrived with; false (with the reason) refuses it.
  bool (*open)(void* context, std::string_view name, bool text, std::string& reason) = nullptr;
  bool (*write)(void* context, std::string_view bytes, std::string& reason) = nullptr;
  // The file has ended: `complete` keeps it, otherwise it is given up (the
  // sender discarded it, the exchange failed).
  bool (*close)(void* context, bool complete, std::string& reason) = nullptr;
  // The bytes of the file in hand done so far, of `total` (0: not known).
  void (*progress)(void* context, std::uint64_t done, std::uint64_t total) = nullptr;
};

enum class Role : std::uint8_t {
  send,    // a batch of files (Files::next) to a server or a receiver
  get,     // one name asked of a server (R)
  serve,   // answer a client until it sends finish or bye
  finish,  // tell a server to leave server mode (G F)
  bye,     // tell a server to log out (G L)
  list,    // ask a server for its directory (G D), shown through Files
};

enum class Status : std::uint8_t {
  running,
  done,         // everything asked for is done
  refused,      // the peer sent an error packet: `message` is its text
  no_answer,    // the retries ran out
  local,        // a received file could not be stored: `message` says why
  interrupted,  // session_abort
};

// What this side asks for.
struct Settings {
  int check = 3;      // block check type to ask for
  int packet = 94;    // the longest packet this side takes (LEN)
  int timeout_s = 0;  // seconds to wait for a packet; 0: as the peer asks, else 5
  int retries = 10;   // sends of one packet before the line counts as failed
  char rept = '~';    // repeat prefix offered; ' ' for none
  char qbin = 'Y';    // 8-bit prefix asked for; 'Y' only agrees when the peer asks
};

enum class State : std::uint8_t {
  idle,         // a server waiting for a command
  send_init,    // S sent
  send_header,  // F or X sent
  send_data,    // D sent
  send_eof,     // Z sent
  send_break,   // B sent
  request,      // R or G sent, the answer awaited
  recv_header,  // F, X or B awaited
  recv_data,    // D or Z awaited
  ended,
};

struct Session {
  Role role = Role::send;
  Settings settings;
  Line line;
  Files files;
  Status status = Status::running;
  std::string message;  // the peer's error text, or why this side stopped
  std::string request;  // the name (get) or the command's argument

  // The exchange.
  State state = State::ended;
  int seq = 0;         // the packet sent last, or the one awaited
  int check = 1;       // the block check type in force
  int last_check = 1;  // the one of the exchange that ended last (server)
  Params own;
  Agreed agreed;
  bool negotiated = false;
  PacketReader reader;
  // What goes out again: the packet in flight on a timeout or a NAK, or
  // the last ACK when the packet it answered comes again.
  std::string last_frame;
  bool awaits_ack = false;  // last_frame is a packet whose answer is awaited
  std::uint64_t deadline = 0;
  bool timing = false;
  int tries = 0;

  // The file in hand.
  Outgoing out;
  bool have_out = false;
  bool server_single = false;  // a server sends the one file it found
  std::size_t pos = 0;         // the bytes of `out` the peer has acknowledged
  std::size_t next_pos = 0;    // and those once the packet in flight is
  bool file_open = false;
  std::uint64_t received = 0;
  bool stop_batch = false;  // the receiver asked to stop the batch
};

// Prepares `s` (role, settings, line and files set) and sends what the role
// begins with.
void session_start(Session& s);

// The bytes that arrived on the line.
void session_input(Session& s, std::string_view bytes);

// Acts on a timeout that has come.
void session_poll(Session& s);

// Milliseconds until session_poll is due, or -1 while nothing is timed.
std::int64_t session_wait_ms(const Session& s);

// Whether the session has ended (its status says how).
inline bool session_ended(const Session& s) { return s.status != Status::running; }

// Ends the exchange at once from this side: an error packet with `reason`
// tells the peer to stop waiting, and a file being received is given up.
void session_abort(Session& s, std::string_view reason);

}  // namespace kestrel::link
