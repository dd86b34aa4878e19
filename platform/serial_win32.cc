#include "platform/serial.h"

#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/sys.h"

namespace kestrel {
namespace {

struct Saved {
  DCB dcb;
  COMMTIMEOUTS timeouts;
};
static_assert(sizeof(Saved) <= kSerialSavedSize);

constexpr unsigned kSpeeds[] = {50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// What the console handler gives back: for each open port its handle and
// its old settings, filled before the handler can see the slot. The
// handler runs on a thread of its own while the job goes on.
constexpr int kSlots = 4;
struct Slot {
  volatile LONG used;
  HANDLE handle;
  Saved saved;
};
Slot g_slots[kSlots];
int g_open = 0;
volatile LONG g_interrupt = 0;
// While the last packet goes out after an interrupt, the interrupt does not
// stop the write.
bool g_final_write = false;

bool interrupted_now() { return g_interrupt != 0 && !g_final_write; }

BOOL WINAPI on_console_event(DWORD event) {
  const bool stop = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (stop && InterlockedCompareExchange(&g_interrupt, SIGINT, 0) == 0) {
    // The calls in progress return `interrupted` (a wait in progress within
    // a slice of it); the caller tells the peer and ends the run itself.
    return TRUE;
  }
  if (!stop) InterlockedCompareExchange(&g_interrupt, SIGTERM, 0);
  // A second Ctrl-C, or the window closing: the process ends now, the
  // ports given back as they were.
  for (Slot& s : g_slots) {
    if (s.used == 0) continue;
    SetCommState(s.handle, &s.saved.dcb);
    SetCommTimeouts(s.handle, &s.saved.timeouts);
  }
  return FALSE;
}

Saved& saved_of(SerialPort& port) { return *reinterpret_cast<Saved*>(port.saved); }

void arm(SerialPort& port) {
  for (Slot& s : g_slots) {
    if (s.used != 0) continue;
    s.handle = reinterpret_cast<HANDLE>(port.handle);
    s.saved = saved_of(port);
    InterlockedExchange(&s.used, 1);
    break;
  }
  if (g_open++ == 0) SetConsoleCtrlHandler(on_console_event, TRUE);
}

void disarm(const SerialPort& port) {
  for (Slot& s : g_slots)
    if (s.used != 0 && s.handle == reinterpret_cast<HANDLE>(port.handle)) {
      InterlockedExchange(&s.used, 0);
      if (--g_open == 0) SetConsoleCtrlHandler(on_console_event, FALSE);
      break;
    }
}

// A wait is cut into slices of this, so that Ctrl-C ends it soon.
constexpr int kSliceMs = 100;

// The time limits a read of `timeout_ms` runs under: what is there comes at
// once, else the first byte to arrive within the time, else nothing (wine's
// ports keep the last promise only for a read of one byte: a longer one
// waits out the time). Writes wait at most `write_ms` in all (0: without
// limit).
SerialIo set_limits(SerialPort& port, DWORD read_ms, DWORD write_ms) {
  if (port.read_limit == static_cast<long>(read_ms) && port.write_limit == static_cast<long>(write_ms))
    return SerialIo::ok;
  COMMTIMEOUTS t;
  if (read_ms == 0) {
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
  } else {
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = read_ms;
  }
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = write_ms;
  port.read_limit = -1;
  port.write_limit = -1;
  if (sys.comm_set_timeouts(port.handle, &t) != 0) {
    port.error = errno;
    return SerialIo::error;
  }
  port.read_limit = static_cast<long>(read_ms);
  port.write_limit = static_cast<long>(write_ms);
  return SerialIo::ok;
}

SerialOpen open_failure(int e) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialOpen::missing;
    case EACCES:
    case EPERM:
      return SerialOpen::denied;
    case EBUSY:
      return SerialOpen::busy;
    case ENOTTY:
      return SerialOpen::not_a_port;
    default:
      return SerialOpen::failed;
  }
}

SerialOpen give_up(SerialPort& port, int e, SerialOpen result) {
  if (port.handle != -1) {
    if (port.saved_valid) {
      (void)sys.comm_set_state(port.handle, &saved_of(port).dcb);
      (void)sys.comm_set_timeouts(port.handle, &saved_of(port).timeouts);
    }
    (void)sys.comm_close(port.handle);
  }
  port.handle = -1;
  port.saved_valid = false;
  port.error = e;
  return result;
}

}  // namespace

bool serial_speed_known(unsigned baud) {
  for (unsigned s : kSpeeds)
    if (s == baud) return true;
  return false;
}

SerialOpen serial_open(SerialPort& port, const char* name, unsigned baud) {
  port = SerialPort{};
  if (!serial_speed_known(baud)) {
    port.error = EINVAL;
    return SerialOpen::bad_speed;
  }
  // COM10 and above open only by their device name; the low ones do too.
  std::string device = name;
  if (device.rfind("\\\\.\\", 0) != 0 && device.find_first_of("\\/:") == std::string::npos) device = "\\\\.\\" + device;
  const intptr_t h = sys.comm_open(device.c_str());
  if (h == -1) return give_up(port, errno, open_failure(errno));
  port.handle = h;
  Saved& saved = saved_of(port);
  std::memset(&saved, 0, sizeof saved);
  saved.dcb.DCBlength = sizeof saved.dcb;
  if (sys.comm_get_state(h, &saved.dcb) != 0) return give_up(port, errno, open_failure(errno));
  if (sys.comm_get_timeouts(h, &saved.timeouts) != 0) return give_up(port, errno, open_failure(errno));
  port.saved_valid = true;
  // Raw bytes, 8N1, no flow control of either kind, no byte replaced or
  // dropped, errors not stopping the port; DTR and RTS up, as a cable to a
  // calculator expects of a PC.
  DCB d = saved.dcb;
  d.BaudRate = baud;
  d.fBinary = TRUE;
  d.fParity = FALSE;
  d.fOutxCtsFlow = FALSE;
  d.fOutxDsrFlow = FALSE;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fDsrSensitivity = FALSE;
  d.fTXContinueOnXoff = TRUE;
  d.fOutX = FALSE;
  d.fInX = FALSE;
  d.fErrorChar = FALSE;
  d.fNull = FALSE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  d.fAbortOnError = FALSE;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  if (sys.comm_set_state(h, &d) != 0) {
    const int e = errno;
    return give_up(port, e, e == EINVAL ? SerialOpen::bad_speed : SerialOpen::failed);
  }
  if (set_limits(port, 0, 0) != SerialIo::ok) return give_up(port, port.error, SerialOpen::failed);
  if (sys.comm_purge(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT) != 0)
    return give_up(port, errno, SerialOpen::failed);
  arm(port);
  return SerialOpen::ok;
}

void serial_close(SerialPort& port) {
  if (port.handle == -1) return;
  // What could not go out would hold the close until it had. Only what is
  // still queued is dropped: under wine a pseudo-terminal's purge also
  // takes what has left but the other end has not been handed yet (the
  // last ACK, written a moment ago).
  unsigned long in = 0;
  unsigned long out = 0;
  if (sys.comm_queues(port.handle, &in, &out) != 0 || out > 0)
    (void)sys.comm_purge(port.handle, PURGE_TXCLEAR | PURGE_TXABORT);
  (void)sys.comm_set_state(port.handle, &saved_of(port).dcb);
  (void)sys.comm_set_timeouts(port.handle, &saved_of(port).timeouts);
  disarm(port);
  (void)sys.comm_close(port.handle);
  port.handle = -1;
  port.saved_valid = false;
}

// Reads at most `n` bytes under the limits in force; false when the port failed.
bool read_some(SerialPort& port, unsigned char* buf, std::size_t n, std::size_t& got) {
  const ssize_t r = sys.comm_read(port.handle, buf, n);
  if (r < 0) {
    port.error = errno;
    return false;
  }
  got = static_cast<std::size_t>(r);
  return true;
}

// The bytes that arrived behind the first one, as many as are there: a
// read of exactly those ends at once under any limits.
SerialIo read_rest(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got) {
  unsigned long waiting = 0;
  unsigned long queued = 0;
  if (got >= capacity || sys.comm_queues(port.handle, &waiting, &queued) != 0 || waiting == 0) return SerialIo::ok;
  std::size_t more = 0;
  if (!read_some(port, buf + got, waiting < capacity - got ? waiting : capacity - got, more)) {
    got = 0;
    return SerialIo::error;
  }
  got += more;
  return SerialIo::ok;
}

SerialIo serial_read(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got, int timeout_ms) {
  got = 0;
  const std::uint64_t deadline = monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (interrupted_now()) return SerialIo::interrupted;
    const int left = timeout_ms < 0 ? kSliceMs : serial_remaining_ms(deadline);
    const SerialIo limits = set_limits(port, static_cast<DWORD>(left < kSliceMs ? left : kSliceMs), 0);
    if (limits != SerialIo::ok) return limits;
    // Without time to wait, all that is there; else the first byte, which
    // ends the wait the moment it comes, and then what came with it.
    if (!read_some(port, buf, left == 0 || capacity == 0 ? capacity : 1, got)) return SerialIo::error;
    if (got > 0) return left == 0 ? SerialIo::ok : read_rest(port, buf, capacity, got);
    if (interrupted_now()) return SerialIo::interrupted;
    if (timeout_ms >= 0 && serial_remaining_ms(deadline) == 0) return SerialIo::timeout;
  }
}

SerialIo serial_write(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms) {
  const std::uint64_t deadline = monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  std::size_t done = 0;
  while (done < n) {
    if (interrupted_now()) return SerialIo::interrupted;
    const int left = timeout_ms < 0 ? kSliceMs : serial_remaining_ms(deadline);
    if (left == 0) return SerialIo::timeout;
    const SerialIo limits = set_limits(port, 0, static_cast<DWORD>(left < kSliceMs ? left : kSliceMs));
    if (limits != SerialIo::ok) return limits;
    const ssize_t w = sys.comm_write(port.handle, bytes + done, n - done);
    if (w < 0) {
      port.error = errno;
      return SerialIo::error;
    }
    done += static_cast<std::size_t>(w);
  }
  return SerialIo::ok;
}

SerialIo serial_drain(SerialPort& port) {
  if (interrupted_now()) return SerialIo::interrupted;
  if (sys.comm_drain(port.handle) != 0) {
    port.error = errno;
    return SerialIo::error;
  }
  return interrupted_now() ? SerialIo::interrupted : SerialIo::ok;
}

SerialIo serial_discard_input(SerialPort& port) {
  if (sys.comm_purge(port.handle, PURGE_RXCLEAR) != 0) {
    port.error = errno;
    return SerialIo::error;
  }
  return SerialIo::ok;
}

void serial_final(bool on) { g_final_write = on; }

int serial_interrupt() { return static_cast<int>(g_interrupt); }

// The tick count cannot fail and never goes back.
std::uint64_t monotonic_ms() { return GetTickCount64(); }

}  // namespace kestrel
