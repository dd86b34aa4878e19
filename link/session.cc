/*
 * Runs one side of a Kermit exchange as a state machine that the caller drives. session_start sets
 * the role's first state; session_input feeds bytes through the packet reader to on_packet, which
 * dispatches on state and on whether an answer is awaited; session_poll acts when the deadline has
 * passed. Session holds the shared state: seq is the packet in flight or the one awaited, and
 * last_frame is kept for repeats. Data moves one packet at a time, the next going out after the
 * last is acknowledged.
 */
#include "link/session.h"

#include <span>

#include "link/encoding.h"

namespace kestrel::link {
namespace {

constexpr int kDefaultTimeout = 5;

int next_seq(int seq) { return (seq + 1) & 63; }
// Adds 63 instead of subtracting 1, so that 0 goes to 63 without a negative step.
int prev_seq(int seq) { return (seq + 63) & 63; }

std::uint64_t now(const Session& s) { return s.line.now_ms(s.line.context); }

// The user's setting wins, then the peer's wish once negotiated, then 5 seconds. A peer that asks
// for 0 also gets 5 seconds, since a zero wait would expire at once.
int timeout_ms(const Session& s) {
  int t = s.settings.timeout_s;
  if (t <= 0) t = s.negotiated && s.agreed.peer_time > 0 ? s.agreed.peer_time : kDefaultTimeout;
  return t * 1000;
}

// Before the Send-Init exchange the defaults hold.
Coding send_coding(const Session& s) {
  if (!s.negotiated) return Coding{};
  return Coding{s.agreed.qctl_out, s.agreed.qbin, s.agreed.rept};
}
Coding receive_coding(const Session& s) {
  if (!s.negotiated) return Coding{};
  return Coding{s.agreed.qctl_in, s.agreed.qbin, s.agreed.rept};
}

// The data bytes a packet to the peer may hold.
std::size_t room(const Session& s) {
  // The defaults leave 80 - 2 - 1 = 77 bytes. decode_params accepts no maxl below 10, so with a
  // 3-byte check 5 bytes remain: just enough for the longest unit (repeat prefix, count, 8-bit
  // prefix, control prefix, byte). A smaller limit could keep encode_data from advancing.
  const int maxl = s.negotiated ? s.agreed.send_maxl : 80;
  return static_cast<std::size_t>(maxl - 2 - check_length(s.check));
}

// Uses the check type and settings in force at the moment of the call, so callers must build a
// frame before they change either.
std::string frame(const Session& s, int seq, char type, std::string_view data) {
  Frame f;
  f.check_type = s.check;
  if (s.negotiated) {
    f.npad = s.agreed.npad;
    f.padc = s.agreed.padc;
    f.eol = s.agreed.eol;
  }
  return build_packet(f, seq, type, data);
}

void arm(Session& s) {
  s.timing = true;
  s.deadline = now(s) + static_cast<std::uint64_t>(timeout_ms(s));
}

void write_line(Session& s, const std::string& bytes) { s.line.write(s.line.context, bytes); }

// A packet of ours whose answer is awaited, numbered s.seq, tries afresh.
void send_packet(Session& s, char type, std::string_view data) {
  s.last_frame = frame(s, s.seq, type, data);
  s.awaits_ack = true;
  // The first transmission counts as a try: with retries at 5, a packet goes out five times at
  // most.
  s.tries = 1;
  write_line(s, s.last_frame);
  arm(s);
}

// Acknowledges the packet awaited and awaits the next one.
void ack(Session& s, std::string_view data) {
  // The ACK is framed with the current number before seq moves on. It stays in last_frame so that
  // a repeat of the acknowledged packet gets the same answer.
  s.last_frame = frame(s, s.seq, 'Y', data);
  s.awaits_ack = false;
  s.tries = 0;
  write_line(s, s.last_frame);
  s.seq = next_seq(s.seq);
  arm(s);
}

// Ends the session for any role, a server included. seq and last_frame are left alone, because
// on_packet still repeats a lost final ACK from them.
void fail(Session& s, Status status, std::string_view why) {
  s.status = status;
  s.message = why;
  s.timing = false;
  s.state = State::ended;
}

void close_file(Session& s, bool complete) {
  if (!s.file_open) return;
  // Cleared before the callback, so a later end_exchange or abort does not close the file twice.
  s.file_open = false;
  std::string reason;
  (void)s.files.close(s.files.context, complete, reason);
}

// The exchange is over. A server waits for its next command with the
// defaults in force again; every other role has ended.
void end_exchange(Session& s, Status status, std::string_view why = {}) {
  // A file still open here was cut short; the normal paths have closed theirs already.
  close_file(s, false);
  if (s.role == Role::serve && status != Status::interrupted) {
    s.state = State::idle;
    s.timing = false;
    // The peer may repeat its last packet with the old check type, so verify needs that type after
    // check falls back to 1.
    s.last_check = s.check;
    s.check = 1;
    s.negotiated = false;
    s.have_out = false;
    s.stop_batch = false;
    // While an answer is awaited last_frame is a packet of ours, not an ACK, and on_idle must not
    // send it as a reply to a repeat.
    if (s.awaits_ack) s.last_frame.clear();
    return;
  }
  fail(s, status, why);
}

// Tells the peer why this side stops, and stops.
void error_out(Session& s, Status status, std::string_view why) {
  // Must come before end_exchange, which for a server resets the check type and coding that this
  // packet needs.
  write_line(s, frame(s, s.seq, 'E', encode_text(send_coding(s), why)));
  end_exchange(s, status, why);
}

// The packet in flight goes out again, or the line has failed.
void retry(Session& s) {
  if (s.tries >= s.settings.retries) {
    end_exchange(s, Status::no_answer, "no answer");
    return;
  }
  ++s.tries;
  write_line(s, s.last_frame);
  arm(s);
}

// Asks again for the packet awaited.
void nak(Session& s) {
  if (s.tries >= s.settings.retries) {
    end_exchange(s, Status::no_answer, "no answer");
    return;
  }
  ++s.tries;
  // The NAK is not stored in last_frame, which must keep the last ACK for a repeated packet.
  write_line(s, frame(s, s.seq, 'N', {}));
  arm(s);
}

std::string decoded(const Session& s, std::string_view field) {
  std::string out;
  (void)decode_data(receive_coding(s), field, out);
  return out;
}

Params own_params(const Settings& set) {
  Params p;
  p.maxl = set.packet;
  p.time = set.timeout_s > 0 ? set.timeout_s : kDefaultTimeout;
  p.qbin = set.qbin;
  p.chkt = set.check;
  p.rept = set.rept;
  return p;
}

// ---- sending ----

void send_init(Session& s) {
  // Everything agreed earlier is dropped first, since the S packet has to go out with default
  // framing and a type 1 check.
  s.state = State::send_init;
  s.seq = 0;
  s.check = 1;
  s.negotiated = false;
  s.stop_batch = false;
  send_packet(s, 'S', encode_params(s.own));
}

bool fetch(Session& s) {
  // A server has one prepared item in s.out: the first call consumes it, the second returns false
  // and so leads to the closing B packet. Other senders ask the callback, which fills s.out.
  if (s.server_single) {
    const bool have = s.have_out;
    s.have_out = false;
    return have;
  }
  return s.files.next != nullptr && s.files.next(s.files.context, s.out);
}

void next_file(Session& s) {
  s.seq = next_seq(s.seq);
  // The stop flag is tested first, so a stopped batch fetches no further file.
  if (s.stop_batch || !fetch(s)) {
    s.state = State::send_break;
    send_packet(s, 'B', {});
    return;
  }
  s.pos = 0;
  s.next_pos = 0;
  s.state = State::send_header;
  const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(s.out.name.data()), s.out.name.size());
  // The name has to fit in one packet; whole units beyond the room are left off.
  std::string field;
  (void)encode_data(send_coding(s), name, 0, room(s), field);
  send_packet(s, s.out.text ? 'X' : 'F', field);
}

void next_data(Session& s, bool discard) {
  s.seq = next_seq(s.seq);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(s.out.bytes.data()),
                                            s.out.bytes.size());
  // An empty file goes straight from its header to Z. The data "D" in a Z tells the receiver to
  // treat the file as incomplete.
  if (discard || s.pos >= bytes.size()) {
    s.state = State::send_eof;
    send_packet(s, 'Z', discard ? "D" : "");
    return;
  }
  std::string field;
  // The end of this packet waits in next_pos; pos moves there once the ACK arrives.
  s.next_pos = encode_data(send_coding(s), bytes, s.pos, room(s), field);
  s.state = State::send_data;
  send_packet(s, 'D', field);
}

void on_init_ack(Session& s, const Packet& p) {
  // The settings must be in place before next_file, which encodes and frames the header with them.
  s.agreed = agree(s.own, decode_params(p.data));
  s.negotiated = true;
  s.check = s.agreed.chkt;
  next_file(s);
}

void on_data_ack(Session& s, const Packet& p) {
  s.pos = s.next_pos;
  if (s.files.progress != nullptr) s.files.progress(s.files.context, s.pos, s.out.bytes.size());
  // The receiver may ask to stop this file (X) or the whole batch (Z).
  const char stop = p.data.empty() ? 0 : p.data[0];
  // Z, like X, first ends the current file with a discarding Z packet; the flag then makes
  // next_file send B once that is acknowledged.
  if (stop == 'Z') s.stop_batch = true;
  next_data(s, stop == 'X' || stop == 'Z');
}

// The answer to an R or a G: a server sends a file with S, or answers a
// command with an ACK (a short reply in its data).
void on_request_answer(Session& s, const Packet& p);

void on_acked(Session& s, const Packet& p) {
  switch (s.state) {
    case State::send_init:
      on_init_ack(s, p);
      break;
    case State::send_header:
      next_data(s, false);
      break;
    case State::send_data:
      on_data_ack(s, p);
      break;
    case State::send_eof:
      next_file(s);
      break;
    case State::send_break:
      end_exchange(s, Status::done);
      break;
    default:
      // Reached in the request state, where an ACK may be the whole answer to a command.
      on_request_answer(s, p);
      break;
  }
}

// What the peer answers to the packet in flight: its ACK, or a NAK of the
// next one, which acknowledges it too; a NAK of it asks for it again.
void on_answer(Session& s, const Packet& p) {
  if (p.type == 'N' && p.seq == s.seq) {
    retry(s);
  } else if (p.type == 'Y' && p.seq == s.seq) {
    on_acked(s, p);
  } else if (p.type == 'N' && p.seq == next_seq(s.seq) && s.state != State::send_init && s.state != State::request) {
    // With 5 in flight, a NAK for 6 shows that 5 arrived. The ACK made here has no data, so it
    // cannot carry a stop request. The Send-Init and request states are excluded because their
    // answers hold content that a NAK lacks.
    on_acked(s, Packet{p.seq, 'Y', {}});
  } else if (s.state == State::request && p.type == 'S') {
    on_request_answer(s, p);
  }
}

// ---- receiving ----

void accept_init(Session& s, const Packet& p) {
  const Params peer = decode_params(p.data);
  const Params answer = answer_params(s.own, peer);
  // agree gets the answer, not the bare wishes: if this side has 'N' and the peer asks for '&',
  // the answer says 'Y', and that makes '&' the prefix in use.
  s.agreed = agree(answer, peer);
  s.negotiated = true;
  s.check = 1;
  s.seq = p.seq;
  s.state = State::recv_header;
  ack(s, encode_params(answer));
  // Switched after the ACK is framed, as the reply to a Send-Init still carries a type 1 check.
  s.check = s.agreed.chkt;
}

// A short reply goes through the file callbacks as a text with an empty name. If the open fails,
// the reply is dropped.
void show_reply(Session& s, std::string_view text) {
  std::string reason;
  if (s.files.open(s.files.context, "", true, reason)) {
    s.file_open = true;
    (void)s.files.write(s.files.context, text, reason);
    close_file(s, true);
  }
}

void on_request_answer(Session& s, const Packet& p) {
  // The request went out as number 0, and the peer's Send-Init starts at 0 too. A get ignores a
  // plain ACK and goes on waiting for the S.
  if (p.type == 'S' && p.seq == 0 && (s.role == Role::get || s.role == Role::list)) {
    accept_init(s, p);
  } else if (p.type == 'Y' && p.seq == 0 && s.role != Role::get) {
    if (s.role == Role::list && !p.data.empty()) show_reply(s, decoded(s, p.data));
    end_exchange(s, Status::done);
  }
}

void on_header(Session& s, const Packet& p) {
  if (p.type == 'B') {
    // Acknowledged before the exchange ends, while the agreed check type still applies; the stored
    // frame also answers a repeated B.
    ack(s, {});
    end_exchange(s, Status::done);
    return;
  }
  if (p.type != 'F' && p.type != 'X') {
    error_out(s, Status::refused, "unexpected packet");
    return;
  }
  std::string reason;
  // The ACK waits for a successful open, so the peer sends no data for a file that cannot be
  // stored.
  if (!s.files.open(s.files.context, decoded(s, p.data), p.type == 'X', reason)) {
    error_out(s, Status::local, reason);
    return;
  }
  s.file_open = true;
  s.received = 0;
  s.state = State::recv_data;
  ack(s, {});
}

void on_file_end(Session& s, const Packet& p) {
  const bool complete = decoded(s, p.data) != "D";
  // Cleared first: if close fails, error_out reaches close_file, which would otherwise close the
  // file again.
  s.file_open = false;
  std::string reason;
  if (!s.files.close(s.files.context, complete, reason)) {
    error_out(s, Status::local, reason);
    return;
  }
  s.state = State::recv_header;
  ack(s, {});
}

void on_data(Session& s, const Packet& p) {
  if (p.type == 'Z') {
    on_file_end(s, p);
    return;
  }
  if (p.type == 'D') {
    const std::string bytes = decoded(s, p.data);
    std::string reason;
    // Written before the ACK. If that ACK is lost, the repeat has the previous number and
    // on_received answers it without writing the bytes twice.
    if (!s.files.write(s.files.context, bytes, reason)) {
      error_out(s, Status::local, reason);
      return;
    }
    s.received += bytes.size();
    if (s.files.progress != nullptr) s.files.progress(s.files.context, s.received, 0);
  } else if (p.type != 'A') {
    error_out(s, Status::refused, "unexpected packet");
    return;
  }
  ack(s, {});
}

// A packet for a receiving state: the one awaited, the one before it again
// (its ACK was lost), or another (asked for again).
void on_received(Session& s, const Packet& p) {
  if (p.seq == prev_seq(s.seq) && !s.awaits_ack && !s.last_frame.empty()) {
    write_line(s, s.last_frame);
    arm(s);
  } else if (p.seq != s.seq) {
    nak(s);
  } else if (s.state == State::recv_header) {
    on_header(s, p);
  } else {
    on_data(s, p);
  }
}

// ---- serving ----

void start_serving(Session& s) {
  // The caller must have filled s.out. From here the server acts as a sender of that single item.
  s.server_single = true;
  s.have_out = true;
  send_init(s);
}

void on_generic(Session& s, const Packet& p) {
  const std::string command = decoded(s, p.data);
  const char c = command.empty() ? 0 : command[0];
  if (c == 'F' || c == 'L') {
    s.seq = p.seq;
    ack(s, {});
    // Calls fail directly, because end_exchange would put a server back to idle instead of ending
    // it.
    fail(s, Status::done, {});
    return;
  }
  std::string reason = "server command not implemented";
  if (c == 'D' && s.files.listing != nullptr) {
    // The optional argument: a length byte, then the text.
    std::string_view arg = std::string_view(command).substr(1);
    // For "D#ABC" the length byte '#' is 35, giving 3, and the argument is "ABC".
    if (!arg.empty()) arg = arg.substr(1, static_cast<std::size_t>(unchar(static_cast<std::uint8_t>(arg[0]))));
    if (s.files.listing(s.files.context, arg, s.out, reason)) {
      start_serving(s);
      return;
    }
  }
  s.seq = p.seq;
  // The server stays idle with no timer running, ready for another command.
  write_line(s, frame(s, p.seq, 'E', encode_text(send_coding(s), reason)));
}

void on_idle(Session& s, const Packet& p) {
  std::string reason;
  switch (p.type) {
    case 'I': {
      // The answer is worked out but not put in force: check and negotiated stay as they are, and
      // a later S negotiates afresh.
      const Params answer = answer_params(s.own, decode_params(p.data));
      s.last_frame = frame(s, p.seq, 'Y', encode_params(answer));
      s.awaits_ack = false;
      write_line(s, s.last_frame);
      s.seq = next_seq(p.seq);
      break;
    }
    case 'S':
      accept_init(s, p);
      break;
    case 'R':
      if (s.files.find != nullptr && s.files.find(s.files.context, decoded(s, p.data), s.out, reason)) {
        start_serving(s);
      } else {
        write_line(s, frame(s, p.seq, 'E', encode_text(send_coding(s), reason)));
      }
      break;
    case 'G':
      on_generic(s, p);
      break;
    default:
      // The last packet of the exchange before, again: its ACK was lost.
      if (p.seq == prev_seq(s.seq) && !s.last_frame.empty()) write_line(s, s.last_frame);
      break;
  }
}

// ---- every state ----

bool verify(const Session& s, const RawPacket& raw, Packet& p) {
  if (verify_packet(raw, s.check, p)) return true;
  // After a transfer with type 3 checks, a repeated B still carries type 3 while check is back at
  // 1; last_check lets it through.
  if (s.state == State::idle) return s.last_check != 1 && verify_packet(raw, s.last_check, p);
  // A Send-Init is always checked with type 1, and comes again when its ACK
  // was lost, after this side has changed to the agreed type.
  return s.check != 1 && verify_packet(raw, 1, p) && (p.type == 'S' || p.type == 'E');
}

void on_garbled(Session& s) {
  // Neither state has a packet outstanding, so noise is ignored. Elsewhere a bad packet is handled
  // at once instead of waiting for the deadline.
  if (s.state == State::idle || s.state == State::ended) return;
  if (s.awaits_ack) {
    retry(s);
  } else {
    nak(s);
  }
}

void on_peer_error(Session& s, const Packet& p) { end_exchange(s, Status::refused, decoded(s, p.data)); }

void on_packet(Session& s, const RawPacket& raw) {
  Packet p;
  if (!verify(s, raw, p)) {
    on_garbled(s);
    return;
  }
  // The order matters: idle and ended have their own handling, and an E must be caught before the
  // sending and receiving paths, which would not take it as the end.
  if (s.state == State::idle) {
    on_idle(s, p);
  } else if (s.state == State::ended) {
    // The peer did not hear the last ACK: it is sent again.
    if (p.seq == prev_seq(s.seq) && !s.awaits_ack && !s.last_frame.empty()) write_line(s, s.last_frame);
  } else if (p.type == 'E') {
    on_peer_error(s, p);
  } else if (s.awaits_ack) {
    on_answer(s, p);
  } else {
    on_received(s, p);
  }
}

}  // namespace

void session_start(Session& s) {
  s.status = Status::running;
  s.message.clear();
  s.own = own_params(s.settings);
  s.reader = PacketReader{};
  s.check = 1;
  s.last_check = 1;
  s.negotiated = false;
  s.seq = 0;
  s.file_open = false;
  s.server_single = false;
  s.have_out = false;
  s.last_frame.clear();
  switch (s.role) {
    case Role::send:
      send_init(s);
      break;
    case Role::get:
      s.state = State::request;
      // Nothing has been negotiated yet, so requests are encoded with the default prefixes.
      send_packet(s, 'R', encode_text(Coding{}, s.request));
      break;
    case Role::finish:
    case Role::bye:
      s.state = State::request;
      send_packet(s, 'G', s.role == Role::finish ? "F" : "L");
      break;
    case Role::list: {
      std::string command = "D";
      // The length byte precedes the text: a request of 2 characters is announced by byte 34.
      if (!s.request.empty()) command += static_cast<char>(tochar(static_cast<int>(s.request.size()))) + s.request;
      s.state = State::request;
      send_packet(s, 'G', encode_text(Coding{}, command));
      break;
    }
    case Role::serve:
      s.state = State::idle;
      s.timing = false;
      s.awaits_ack = false;
      break;
  }
}

void session_input(Session& s, std::string_view bytes) {
  // The reader's state lives in the session, so a packet may be spread over several calls, and one
  // call may complete several.
  RawPacket raw;
  for (char c : bytes) {
    if (reader_feed(s.reader, static_cast<std::uint8_t>(c), raw)) on_packet(s, raw);
  }
}

void session_poll(Session& s) {
  // The caller has to call this regularly or after session_wait_ms has run out; no timeout takes
  // effect otherwise.
  if (s.status != Status::running || !s.timing || now(s) < s.deadline) return;
  if (s.awaits_ack) {
    retry(s);
  } else {
    nak(s);
  }
}

std::int64_t session_wait_ms(const Session& s) {
  if (s.status != Status::running || !s.timing) return -1;
  const std::uint64_t t = now(s);
  // Compared before subtracting, since the unsigned difference would wrap once the deadline is
  // past.
  return t >= s.deadline ? 0 : static_cast<std::int64_t>(s.deadline - t);
}

void session_abort(Session& s, std::string_view reason) {
  if (s.status != Status::running) return;
  // An idle server has no exchange to break off, so no E packet is sent.
  if (s.state != State::idle && s.state != State::ended) {
    write_line(s, frame(s, s.seq, 'E', encode_text(send_coding(s), reason)));
  }
  close_file(s, false);
  fail(s, Status::interrupted, reason);
}

}  // namespace kestrel::link
