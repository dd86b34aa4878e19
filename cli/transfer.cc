#include "cli/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/driver.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/notes.h"
#include "platform/output.h"
#include "platform/process.h"

namespace kestrel {
namespace {

// The settings that take a value, as "--port DEV" or "--port=DEV".
enum class Setting : std::uint8_t { port, baud, check, packet, timeout, as, dir };
struct SettingWord {
  const char* word;
  Setting setting;
};
constexpr SettingWord kSettings[] = {
    {"--port", Setting::port},     {"--baud", Setting::baud},       {"--check", Setting::check},
    {"--packet", Setting::packet}, {"--timeout", Setting::timeout}, {"--as", Setting::as},
    {"--dir", Setting::dir},
};

// The converter's words that have no meaning for a file on a line.
constexpr const char* kNoTransfer[] = {"/APPDEL:", "/PNAME", "/SHELL"};

// Message 9 with the word, and the English line.
int bad_word(const std::string& word, const std::string& why) {
  std::string shown = word;
  show_message(kMsgBadOption, shown.data(), 0);
  say(word + ": " + why);
  return kMsgBadOption;
}

// What a command lacks (a port, a file): said in English alone, since
// message 9 would name a word that is not wrong; its exit status all the same.
int missing(const char* command, const std::string& what) {
  say(std::string(command) + ": " + what);
  return kMsgBadOption;
}

// A whole decimal number within [low, high], or -1.
long number_in(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return v >= low && v <= high ? v : -1;
}

// Takes the value of a setting; 0, or message 9.
int take_setting(TransferOptions& o, Setting s, const std::string& word, const std::string& value) {
  long n = 0;
  switch (s) {
    case Setting::port:
      o.port = value;
      return 0;
    case Setting::as:
      o.as = value;
      return 0;
    case Setting::dir:
      o.dir = value;
      return 0;
    case Setting::baud:
      n = number_in(value, 1, 10000000);
      if (n < 0 || !serial_speed_known(static_cast<unsigned>(n)))
        return bad_word(word, "no speed a port takes (1200, 2400, 4800, 9600, 19200, ... 115200)");
      o.baud = static_cast<unsigned>(n);
      return 0;
    case Setting::check:
      n = number_in(value, 1, 3);
      if (n < 0) return bad_word(word, "the block check is 1, 2 or 3");
      o.check = static_cast<int>(n);
      return 0;
    case Setting::packet:
      n = number_in(value, kMinPacket, link::kMaxLen);
      if (n < 0) return bad_word(word, "a packet is 10 to 94 bytes long");
      o.packet = static_cast<int>(n);
      return 0;
    case Setting::timeout:
      n = number_in(value, 1, kMaxTimeout);
      if (n < 0) return bad_word(word, "the timeout is 1 to 94 seconds");
      o.timeout_s = static_cast<int>(n);
      return 0;
  }
  return 0;
}

const SettingWord* setting_of(std::string_view word) {
  for (const SettingWord& s : kSettings) {
    const std::size_t n = std::strlen(s.word);
    if (word.substr(0, n) == s.word && (word.size() == n || word[n] == '=')) return &s;
  }
  return nullptr;
}

// A converter option word: 0 when taken, or message 9.
int take_convert_word(TransferOptions& o, const std::string& typed) {
  std::string word = typed;
  if (word[0] == '-') word[0] = '/';
  const OptionRow* row = option_row(word.c_str());
  if (row == nullptr) return bad_word(typed, "no such option; kestrel --help lists them");
  for (const char* no : kNoTransfer)
    if (std::strcmp(row->word, no) == 0)
      return bad_word(typed, "has no meaning for a file on its way to or from a calculator");
  o.convert.push_back(typed);
  return 0;
}

// One word after the command: 0, or message 9. `i` moves past a value.
int take_word(TransferOptions& o, int argc, char** argv, int& i) {
  const std::string word = argv[i];
  if (word == "--replace") {
    o.replace = true;
    return 0;
  }
  if (const SettingWord* s = setting_of(word)) {
    const std::size_t n = std::strlen(s->word);
    if (word.size() > n) return take_setting(o, s->setting, s->word, word.substr(n + 1));
    if (i + 1 >= argc) return bad_word(word, "wants a value after it");
    return take_setting(o, s->setting, word, argv[++i]);
  }
  if (word.rfind("--", 0) == 0) return bad_word(word, "no such word here; kestrel --help lists them");
  if (!takes_file_word(word.c_str())) return take_convert_word(o, word);
  o.words.push_back(word);
  return 0;
}

// What each command needs of its words.
int check_words(const TransferOptions& o) {
  const bool files = o.command == TransferCommand::send || o.command == TransferCommand::get;
  const char* command = transfer_command_word(o.command);
  if (files && o.words.empty())
    return missing(command, o.command == TransferCommand::send ? "names no file to send" : "names no file to ask for");
  if (!files && !o.words.empty()) return bad_word(o.words.front(), std::string("is one word too many for ") + command);
  if (!o.as.empty() && (o.command != TransferCommand::send || o.words.size() != 1))
    return bad_word("--as", "names the one file --send sends");
  if (!o.dir.empty() && o.command != TransferCommand::serve && o.command != TransferCommand::get)
    return bad_word("--dir", "is where --serve and --get keep files");
  if ((o.command == TransferCommand::finish || o.command == TransferCommand::list) && !o.convert.empty())
    return bad_word(o.convert.front(), std::string("converts no file with ") + command);
  if (o.port.empty()) return missing(command, "wants a port: --port DEV, or KESTREL_PORT set to it");
  return 0;
}

int parse(int argc, char** argv, TransferOptions& o) {
  o.program = argv[0];
  (void)transfer_command_of(argv[1], o.command);
  if (const char* env = std::getenv("KESTREL_PORT")) o.port = env;
  for (int i = 2; i < argc; ++i)
    if (const int status = take_word(o, argc, argv, i)) return status;
  return check_words(o);
}

// ---- the port as the session's line ----

constexpr int kWriteTimeoutMs = 10000;

void write_port(void* context, std::string_view bytes) {
  PortLine& l = *static_cast<PortLine*>(context);
  if (l.failed) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // After a Ctrl-C only the error packet goes out, and it must.
  if (serial_interrupt() != 0) l.stop_packet = std::string(bytes);
  const SerialIo io = serial_interrupt() != 0 ? serial_write_final(l.port, p, bytes.size(), kWriteTimeoutMs)
                                              : serial_write(l.port, p, bytes.size(), kWriteTimeoutMs);
  if (io == SerialIo::error || io == SerialIo::timeout) {
    l.failed = true;
    l.error = io == SerialIo::timeout ? 0 : l.port.error;
  }
}

std::uint64_t now_port(void*) { return monotonic_ms(); }

int ended(const PortLine& line, const link::Session& s, const std::string& what) {
  if (line.failed) {
    const std::string reason = line.error != 0 ? system_error_text(line.error) : "it takes no more bytes";
    say("the line on " + line.name + " failed: " + reason);
    return kExitPeer;
  }
  switch (s.status) {
    case link::Status::running:
    case link::Status::done:
      return 0;
    case link::Status::refused:
      say("the calculator refused " + (what.empty() ? std::string("it") : what) + ": " + s.message);
      return kExitPeer;
    case link::Status::no_answer:
      say("no answer from the calculator on " + line.name + " after " + std::to_string(s.settings.retries) +
          " tries; is it in server mode?");
      return kExitPeer;
    case link::Status::local:
      return kMsgCannotOverwrite;
    case link::Status::interrupted:
      say("interrupted; the calculator was told to stop");
      return 128 + serial_interrupt();
  }
  return kExitPeer;
}

std::string clean(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

// ---- receiving ----

Store& store_of(void* c) { return *static_cast<Store*>(c); }

bool refuse_file(Store& st, std::string& reason, const std::string& why) {
  reason = why;
  say(why);
  keep_first(st.failure, kMsgCannotOverwrite);
  return false;
}

// Refuses a name that is no plain file name, or one already there (unless
// --replace); "" when the name may be written.
std::string name_refusal(const Store& st) { return received_name_refusal(*st.options, st.dir, st.name); }

// The temporary beside the file's name, open for its bytes.
bool open_output_file(Store& st, std::string& reason) {
  const std::string path = path_in(st.dir, st.name);
  if (!st.out) st.out = std::make_unique<Stream>();
  const OutputUse use = st.options->replace ? OutputUse::separate : OutputUse::data_named;
  if (output_open(st.output, path.c_str(), *st.out, use) == OutputOpen::opened) return true;
  return refuse_file(st, reason, path + ": " + system_error_text(last_system_error()));
}

bool open_received(void* c, std::string_view name, bool text, std::string& reason) {
  Store& st = store_of(c);
  st.text = text;
  st.bytes.bytes.clear();
  st.name = name;
  st.streaming = false;
  if (text) return true;
  const std::string refusal = name_refusal(st);
  if (!refusal.empty()) return refuse_file(st, reason, refusal);
  st.streaming = st.options->convert.empty();
  if (st.streaming && !open_output_file(st, reason)) return false;
  progress_begin(st.progress, clean(name), 0);
  return true;
}

bool write_received(void* c, std::string_view bytes, std::string& reason) {
  Store& st = store_of(c);
  if (st.text) {
    console_write_raw(bytes);
  } else if (st.streaming) {
    stream_write(*st.out, bytes.data(), bytes.size());
    if (st.out->failed)
      return refuse_file(st, reason, path_in(st.dir, st.name) + ": " + system_error_text(st.out->err));
  } else {
    st.bytes.bytes += bytes;
  }
  return true;
}

// The file's temporary takes its name, now that all of it is written.
bool commit_output_file(Store& st, std::string& reason) {
  const std::string path = path_in(st.dir, st.name);
  if (!st.out->failed && output_commit(st.output, *st.out) == OutputCommit::done) {
    st.stored.push_back(st.name);
    return true;
  }
  const int err = st.out->failed ? st.out->err : last_system_error();
  output_discard(st.output, *st.out);
  return refuse_file(st, reason, path + ": " + system_error_text(err));
}

// A file held in memory: converted unless it is an object, then written
// through a temporary beside its name.
bool keep_converted(Store& st, std::string& reason) {
  const std::string shown = clean(st.name);
  MemoryFile converted;
  const MemoryFile* result = &st.bytes;
  if (is_binary_object(st.bytes.bytes)) {
    say(shown + ": a binary object; saved as it arrived, not converted");
  } else {
    std::vector<std::string> words{st.options->program, st.name};
    words.insert(words.end(), st.options->convert.begin(), st.options->convert.end());
    const int status = run_in_memory(words, st.bytes, converted);
    if (status != 0) {
      keep_first(st.failure, status);
      reason = shown + ": could not be converted";
      say(shown + ": not stored; without the conversion's words it is kept as it arrives");
      return false;
    }
    result = &converted;
  }
  // Made only now: the conversion ends by removing every temporary it finds.
  const std::string refusal = name_refusal(st);
  if (!refusal.empty()) return refuse_file(st, reason, refusal);
  if (!open_output_file(st, reason)) return false;
  stream_write(*st.out, result->bytes.data(), result->bytes.size());
  return commit_output_file(st, reason);
}

bool close_received(void* c, bool complete, std::string& reason) {
  Store& st = store_of(c);
  if (st.text) {
    console_flush();
    return true;
  }
  progress_end(st.progress);
  if (!complete) {
    if (st.streaming) output_discard(st.output, *st.out);
    say(clean(st.name) + ": given up; not stored");
    return true;
  }
  return st.streaming ? commit_output_file(st, reason) : keep_converted(st, reason);
}

void received_progress(void* c, std::uint64_t done, std::uint64_t) {
  Store& st = store_of(c);
  if (!st.text) progress_show(st.progress, done, 0);
}

}  // namespace

void say(const std::string& text) { note_write("kestrel: " + text); }

std::string received_name_refusal(const TransferOptions& o, const std::string& dir, const std::string& name) {
  const std::string shown = clean(name);
  if (!plain_file_name(name.c_str())) return shown + ": no plain file name; not stored";
  if (!o.replace && path_kind(path_in(dir, name).c_str()) != PathKind::none)
    return shown + ": there is a file of that name; --replace replaces it";
  return {};
}

int open_port(PortLine& line, const TransferOptions& o) {
  line.name = o.port;
  const SerialOpen r = serial_open(line.port, o.port.c_str(), o.baud);
  const std::string reason = system_error_text(line.port.error);
  switch (r) {
    case SerialOpen::ok:
      return 0;
    case SerialOpen::denied: {
      std::string why = reason.empty() ? "Permission denied" : reason;
      if (line.port.group[0] != '\0')
        why += std::string("; it is open to the group ") + line.port.group +
               ", which you are not in (sudo usermod -aG " + line.port.group + " $USER, then log in again)";
      say(o.port + ": " + why);
      break;
    }
    case SerialOpen::busy:
      say(o.port + ": in use by another program" +
          (line.port.holder != 0 ? " (process " + std::to_string(line.port.holder) + ")" : std::string()));
      break;
    case SerialOpen::not_a_port:
      say(o.port + ": no serial port");
      break;
    case SerialOpen::bad_speed:
      say(o.port + ": the port cannot be set to " + std::to_string(o.baud) + " baud");
      break;
    case SerialOpen::missing:
    case SerialOpen::failed:
      say(o.port + ": " + (reason.empty() ? std::string("cannot be opened") : reason));
      break;
  }
  return kMsgCannotOpen;
}

void close_port(PortLine& line) {
  if (!line.failed) static_cast<void>(serial_drain(line.port));
  serial_close(line.port);
}

link::Settings settings_of(const TransferOptions& o) {
  link::Settings s;
  s.check = o.check;
  s.packet = o.packet;
  s.timeout_s = o.timeout_s;
  return s;
}

// A peer that clears its input before it answers (C-Kermit does) loses an
// error packet that came right behind the ACK it was reading, and sends its
// next packet at once: while packets keep coming within a moment, each is
// answered with the error packet again, a few times at most.
void tell_again(PortLine& line) {
  constexpr int kAnswerMs = 1000;  // a packet and the turn of the line at 1200 baud
  constexpr int kQuietMs = 100;    // the rest of a packet
  constexpr int kTimes = 3;
  unsigned char buf[512];
  for (int i = 0; i < kTimes && !line.failed && !line.stop_packet.empty(); ++i) {
    std::size_t got = 0;
    if (serial_read_final(line.port, buf, sizeof buf, got, kAnswerMs) != SerialIo::ok) return;
    while (serial_read_final(line.port, buf, sizeof buf, got, kQuietMs) == SerialIo::ok) {
    }
    const std::string again = line.stop_packet;  // write_port keeps what it writes
    write_port(&line, again);
  }
}

int drive(PortLine& line, link::Session& s, const std::string& what) {
  s.line = link::Line{&line, write_port, now_port};
  link::session_start(s);
  unsigned char buf[512];
  while (!link::session_ended(s) && !line.failed && serial_interrupt() == 0) {
    const std::int64_t wait = link::session_wait_ms(s);
    std::size_t got = 0;
    const int ms = wait < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(wait, 1 << 30));
    const SerialIo io = serial_read(line.port, buf, sizeof buf, got, ms);
    if (io == SerialIo::ok) link::session_input(s, {reinterpret_cast<const char*>(buf), got});
    if (io == SerialIo::error) {
      line.failed = true;
      line.error = line.port.error;
    }
    link::session_poll(s);
  }
  if (serial_interrupt() != 0) {
    link::session_abort(s, "interrupted at the PC");
    tell_again(line);
  } else if (line.failed) {
    // What was arriving is given up: its temporary goes now.
    link::session_abort(s, "the line failed");
  }
  return ended(line, s, what);
}

bool is_binary_object(std::string_view bytes) {
  return bytes.substr(0, 7) == "HPHP48-" || bytes.substr(0, 7) == "HPHP49-";
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '/' || (path_style() == PathStyle::windows && (last == '\\' || last == ':'))) return dir + name;
  return dir + "/" + name;
}

int load_for_sending(const TransferOptions& o, const std::string& path, MemoryFile& out) {
  const auto in = std::make_unique<Stream>();
  MemoryFile raw;
  if (stream_open(*in, path.c_str(), OpenMode::read) != StreamOpen::opened) {
    say(path + ": " + system_error_text(last_system_error()));
    return kMsgCannotOpen;
  }
  for (;;) {
    const unsigned char* p = nullptr;
    std::size_t n = stream_read_window(*in, &p);
    if (n == 0) {
      // An empty buffer: the next byte refills it, or there is none.
      const int byte = stream_get(*in);
      if (byte < 0) break;
      raw.bytes += static_cast<char>(byte);
      continue;
    }
    raw.bytes.append(reinterpret_cast<const char*>(p), n);
    stream_consume(*in, n);
  }
  const bool failed = in->failed;
  const int err = in->err;
  static_cast<void>(stream_close(*in));
  if (failed) {
    say(path + ": " + system_error_text(err));
    return kMsgCannotOpen;
  }
  if (o.convert.empty() || is_binary_object(raw.bytes)) {
    if (!o.convert.empty()) say(path + ": a binary object; sent as it is, not converted");
    out.bytes = std::move(raw.bytes);
    return 0;
  }
  std::vector<std::string> words{o.program, path};
  words.insert(words.end(), o.convert.begin(), o.convert.end());
  return run_in_memory(words, raw, out);
}

link::Files store_files(Store& store) {
  link::Files f;
  f.context = &store;
  f.open = open_received;
  f.write = write_received;
  f.close = close_received;
  f.progress = received_progress;
  return f;
}

namespace {

// The line as it stands: the bytes done (of the total, when known) and,
// once a second has passed, the speed; sooner it would be the handshake's,
// not the line's.
void progress_write(Progress& p, std::uint64_t now) {
  std::string line = p.name + "  " + std::to_string(p.done);
  if (p.total != 0) line += " of " + std::to_string(p.total);
  line += " bytes";
  const std::uint64_t ms = now - p.start_ms;
  if (ms >= 1000) line += "  " + std::to_string(p.done * 1000 / ms) + " bytes/s";
  note_progress(line);
  p.last_ms = now;
  p.written = true;
}

}  // namespace

void progress_begin(Progress& p, const std::string& name, std::uint64_t total) {
  progress_end(p);
  p.shown = standard_error_is_terminal();
  p.name = name;
  p.start_ms = monotonic_ms();
  p.done = 0;
  p.total = total;
  if (p.shown) progress_write(p, p.start_ms);
}

void progress_show(Progress& p, std::uint64_t done, std::uint64_t total) {
  if (!p.shown) return;
  p.done = done;
  p.total = total;
  p.written = false;
  const std::uint64_t now = monotonic_ms();
  // A few times a second is enough to read; more would slow a fast line.
  if (now - p.last_ms < 250 && done != total) return;
  progress_write(p, now);
}

void progress_end(Progress& p) {
  if (!p.shown) return;
  // The last count, held back above, is the one that must stand.
  if (!p.written) progress_write(p, monotonic_ms());
  note_progress_end();
  p.shown = false;
}

namespace {

// The directory files are kept in and served from must be one before the
// calculator is asked: 0, or 2 with the system's reason said.
int check_dir(const TransferOptions& o) {
  if (o.dir.empty()) return 0;
  std::vector<DirectoryEntry> entries;
  if (list_directory(o.dir.c_str(), entries) == DirectoryList::listed) return 0;
  say(o.dir + ": " + system_error_text(last_system_error()));
  return kMsgCannotOpen;
}

}  // namespace

int run_transfer(int argc, char** argv) {
  TransferOptions o;
  if (const int status = parse(argc, argv, o)) return status;
  if (const int status = check_dir(o)) return status;
  switch (o.command) {
    case TransferCommand::send:
      return send_job(o);
    case TransferCommand::get:
      return get_job(o);
    case TransferCommand::serve:
      return serve_job(o);
    case TransferCommand::finish:
    case TransferCommand::list:
      return remote_job(o);
  }
  return 0;
}

}  // namespace kestrel
