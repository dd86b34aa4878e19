// kestrel.exe with one system call made to fail: the child of the Windows
// fault loop, where no process forks.
//
//   kestrel_fault CALL NTH ERRNO LOG word...
//
// The NTH call of kind CALL (a number of test::Call; 0 counts every call)
// fails with ERRNO, and after every counted call LOG holds two ints: the
// count so far and the kind of the call that failed. The words are those
// of kestrel, and the run ends as kestrel's does.
//
// With KESTREL_FAULT_PEER set to a file's path, every communications port
// is a calculator in server mode that holds that file under its base name,
// made of the port's calls beneath the faults: a transfer runs in this
// process, its port calls failing in turn like every other. A run that
// leaves the port open, or with settings other than it found, ends with 124.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/process.h"
#include "platform/sys.h"
#include "platform/win32.h"
#include "support/fault.h"
#include "tests/link/pair.h"

namespace {

namespace link = kestrel::link;

// The kind of the call made to fail, once it has.
kestrel::test::Call g_failed = kestrel::test::Call::any;

// The calculator at the other end of the cable.
struct Peer {
  link::Session session;
  link::test::MemFiles files;
  std::string arrived;  // its bytes on their way to kestrel
  bool open = false;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
};
Peer g_peer;
constexpr intptr_t kPeerHandle = 0x4b50;

void peer_write_line(void*, std::string_view bytes) { g_peer.arrived += bytes; }
// The peer never waits out a timeout: kestrel answers at once or not at all.
std::uint64_t peer_clock(void*) { return 0; }

intptr_t peer_open(const char*) {
  g_peer.open = true;
  return kPeerHandle;
}
int peer_get_state(intptr_t, DCB* d) {
  *d = g_peer.dcb;
  return 0;
}
int peer_set_state(intptr_t, DCB* d) {
  g_peer.dcb = *d;
  return 0;
}
int peer_get_timeouts(intptr_t, COMMTIMEOUTS* t) {
  *t = g_peer.timeouts;
  return 0;
}
int peer_set_timeouts(intptr_t, COMMTIMEOUTS* t) {
  g_peer.timeouts = *t;
  return 0;
}
int peer_purge(intptr_t, unsigned long flags) {
  if ((flags & PURGE_RXCLEAR) != 0) g_peer.arrived.clear();
  return 0;
}
int peer_queues(intptr_t, unsigned long* in, unsigned long* out) {
  *in = static_cast<unsigned long>(g_peer.arrived.size());
  *out = 0;
  return 0;
}
ssize_t peer_read(intptr_t, void* buf, size_t n) {
  const std::size_t k = n < g_peer.arrived.size() ? n : g_peer.arrived.size();
  std::memcpy(buf, g_peer.arrived.data(), k);
  g_peer.arrived.erase(0, k);
  return static_cast<ssize_t>(k);
}
ssize_t peer_write(intptr_t, const void* buf, size_t n) {
  link::session_input(g_peer.session, {static_cast<const char*>(buf), n});
  return static_cast<ssize_t>(n);
}
int peer_drain(intptr_t) { return 0; }
int peer_close(intptr_t) {
  g_peer.open = false;
  return 0;
}

// The peer's file, read before any call is counted; false when unreadable.
bool start_peer(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::string bytes;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  std::string name = path;
  name = name.substr(name.find_last_of("/\\") + 1);
  g_peer.files.dir[name] = bytes;
  g_peer.dcb.DCBlength = sizeof g_peer.dcb;
  g_peer.dcb.BaudRate = 1200;
  g_peer.dcb.ByteSize = 7;
  g_peer.timeouts = COMMTIMEOUTS{10, 20, 30, 40, 50};
  g_peer.session.role = link::Role::serve;
  g_peer.session.files = link::test::mem_files(g_peer.files);
  g_peer.session.line = link::Line{nullptr, peer_write_line, peer_clock};
  link::session_start(g_peer.session);
  kestrel::SysCalls calls = kestrel::kRealSysCalls;
  calls.comm_open = peer_open;
  calls.comm_get_state = peer_get_state;
  calls.comm_set_state = peer_set_state;
  calls.comm_get_timeouts = peer_get_timeouts;
  calls.comm_set_timeouts = peer_set_timeouts;
  calls.comm_purge = peer_purge;
  calls.comm_queues = peer_queues;
  calls.comm_read = peer_read;
  calls.comm_write = peer_write;
  calls.comm_drain = peer_drain;
  calls.comm_close = peer_close;
  kestrel::test::fault_beneath(calls);
  return true;
}

// The port closed and given back as it was found (unless the call that
// failed was the giving back itself).
bool peer_left_as_found() {
  using kestrel::test::Call;
  const bool state = g_failed == Call::comm_set_state || (g_peer.dcb.BaudRate == 1200 && g_peer.dcb.ByteSize == 7);
  const bool limits = g_failed == Call::comm_set_timeouts || g_peer.timeouts.ReadIntervalTimeout == 10;
  return !g_peer.open && state && limits;
}

// A handle, not a C runtime descriptor, so that descriptor 3 (the shell
// hand-back) and the numbers the run opens stay as they would be.
HANDLE g_log = INVALID_HANDLE_VALUE;

void record(int count, kestrel::test::Call failed) {
  g_failed = failed;
  const int v[2] = {count, static_cast<int>(failed)};
  DWORD written = 0;
  SetFilePointer(g_log, 0, nullptr, FILE_BEGIN);
  WriteFile(g_log, v, sizeof v, &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::process_arguments(argc, argv);
  if (argc < 5) return 125;
  std::wstring log;
  if (!kestrel::win32::to_wide(argv[4], log)) return 125;
  g_log = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (g_log == INVALID_HANDLE_VALUE) return 125;
  record(0, kestrel::test::Call::any);
  std::vector<char*> words{argv[0]};
  for (int i = 5; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  const char* peer = std::getenv("KESTREL_FAULT_PEER");
  kestrel::test::inject_fault(static_cast<kestrel::test::Call>(std::atoi(argv[1])), std::atoi(argv[2]),
                              std::atoi(argv[3]));
  if (peer != nullptr && !start_peer(peer)) return 125;
  kestrel::test::on_fault_call(record);
  const int status = kestrel::run(static_cast<int>(words.size()) - 1, words.data());
  kestrel::process_exit(peer != nullptr && !peer_left_as_found() ? 124 : status);
}
