// The communications port on Windows, over a port made of the call table's
// entries: the name it opens, the settings it gives the port and gives
// back, the time limits of a read, the last bytes kept through the close,
// the refusals, and every failing call leaving the port closed and as it
// was. (The transfer tests drive a real port under wine.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/sys.h"
#include "support/fault.h"

namespace kestrel::test {
namespace {

// The port beneath the calls: what the system would hold for it.
struct FakePort {
  std::string opened;   // the name it was opened by, empty when closed
  int open_error = 0;   // comm_open fails with this
  int state_error = 0;  // comm_get_state fails with this
  DCB dcb;
  COMMTIMEOUTS timeouts;
  std::string arrived;  // bytes waiting to be read
  // Written bytes the other end has not been handed yet, as on a
  // pseudo-terminal under wine: the driver counts none of them as queued,
  // a purge of the output takes them, a close lets them go on.
  std::string in_flight;
  std::string sent;                // handed to the other end
  unsigned long queued = 0;        // what the driver counts as waiting to go out
  std::vector<std::size_t> asked;  // the sizes of the reads, in turn
  bool purged = false;
};
FakePort g_port;
constexpr intptr_t kHandle = 0x4242;

DCB odd_dcb() {
  // What another program left: 1200 baud, 7E2, both kinds of flow control.
  DCB d;
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = 1200;
  d.ByteSize = 7;
  d.Parity = EVENPARITY;
  d.StopBits = TWOSTOPBITS;
  d.fOutxCtsFlow = TRUE;
  d.fRtsControl = RTS_CONTROL_HANDSHAKE;
  d.fOutX = TRUE;
  d.fInX = TRUE;
  d.fNull = TRUE;
  d.fAbortOnError = TRUE;
  return d;
}

COMMTIMEOUTS odd_timeouts() { return COMMTIMEOUTS{10, 20, 30, 40, 50}; }

intptr_t fake_open(const char* path) {
  if (g_port.open_error != 0) {
    errno = g_port.open_error;
    return -1;
  }
  g_port.opened = path;
  return kHandle;
}
int fake_get_state(intptr_t, DCB* d) {
  if (g_port.state_error != 0) {
    errno = g_port.state_error;
    return -1;
  }
  *d = g_port.dcb;
  return 0;
}
int fake_set_state(intptr_t, DCB* d) {
  g_port.dcb = *d;
  return 0;
}
int fake_get_timeouts(intptr_t, COMMTIMEOUTS* t) {
  *t = g_port.timeouts;
  return 0;
}
int fake_set_timeouts(intptr_t, COMMTIMEOUTS* t) {
  g_port.timeouts = *t;
  return 0;
}
int fake_purge(intptr_t, unsigned long flags) {
  if ((flags & PURGE_RXCLEAR) != 0) g_port.arrived.clear();
  if ((flags & (PURGE_TXCLEAR | PURGE_TXABORT)) != 0) g_port.in_flight.clear();
  g_port.purged = true;
  return 0;
}
int fake_queues(intptr_t, unsigned long* in, unsigned long* out) {
  *in = static_cast<unsigned long>(g_port.arrived.size());
  *out = g_port.queued;
  return 0;
}
ssize_t fake_read(intptr_t, void* buf, size_t n) {
  g_port.asked.push_back(n);
  const std::size_t k = std::min(n, g_port.arrived.size());
  std::memcpy(buf, g_port.arrived.data(), k);
  g_port.arrived.erase(0, k);
  return static_cast<ssize_t>(k);
}
ssize_t fake_write(intptr_t, const void* buf, size_t n) {
  g_port.in_flight.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}
int fake_drain(intptr_t) { return 0; }
int fake_close(intptr_t) {
  g_port.opened.clear();
  g_port.sent += g_port.in_flight;
  g_port.in_flight.clear();
  return 0;
}

SysCalls fake_calls() {
  SysCalls c = kRealSysCalls;
  c.comm_open = fake_open;
  c.comm_get_state = fake_get_state;
  c.comm_set_state = fake_set_state;
  c.comm_get_timeouts = fake_get_timeouts;
  c.comm_set_timeouts = fake_set_timeouts;
  c.comm_purge = fake_purge;
  c.comm_queues = fake_queues;
  c.comm_read = fake_read;
  c.comm_write = fake_write;
  c.comm_drain = fake_drain;
  c.comm_close = fake_close;
  return c;
}

void reset_port() {
  g_port = FakePort{};
  g_port.dcb = odd_dcb();
  g_port.timeouts = odd_timeouts();
}

bool dcb_equal(const DCB& a, const DCB& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool timeouts_equal(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fake beneath a fault that never fires.
struct FakeBeneath {
  FakeBeneath() {
    reset_port();
    inject_fault(Call::any, 0, 0);
    fault_beneath(fake_calls());
  }
  ~FakeBeneath() { clear_faults(); }
};

TEST(WindowsSerial, OpensTheDeviceNameRawAndGivesTheSettingsBack) {
  const struct {
    const char* word;
    const char* device;
  } names[] = {{"COM3", "\\\\.\\COM3"}, {"COM12", "\\\\.\\COM12"}, {"\\\\.\\COM7", "\\\\.\\COM7"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.word);
    FakeBeneath fake;
    SerialPort port;
    ASSERT_EQ(serial_open(port, n.word, 9600), SerialOpen::ok);
    EXPECT_EQ(g_port.opened, n.device);
    const DCB& d = g_port.dcb;
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_FALSE(d.fOutxCtsFlow || d.fOutxDsrFlow || d.fOutX || d.fInX || d.fNull || d.fAbortOnError || d.fErrorChar ||
                 d.fParity);
    EXPECT_TRUE(d.fBinary);
    EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_TRUE(g_port.purged);
    serial_close(port);
    EXPECT_TRUE(g_port.opened.empty());
    EXPECT_TRUE(dcb_equal(g_port.dcb, odd_dcb()));
    EXPECT_TRUE(timeouts_equal(g_port.timeouts, odd_timeouts()));
  }
}

TEST(WindowsSerial, ReadsWhatIsThereAndWaitsForTheFirstByteOnly) {
  FakeBeneath fake;
  SerialPort port;
  ASSERT_EQ(serial_open(port, "COM1", 9600), SerialOpen::ok);
  g_port.arrived = std::string("\x01\x13\x11\r\xff", 5);
  unsigned char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(serial_read(port, buf, sizeof buf, got, 500), SerialIo::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), std::string("\x01\x13\x11\r\xff", 5));
  // The wait is for one byte, which wine's ports end at its arrival (a
  // longer read there waits out its time); the rest is what had come.
  EXPECT_EQ(g_port.asked, (std::vector<std::size_t>{1, 4}));
  // What is there comes at once; else the first byte within the time, cut
  // into slices so that Ctrl-C is seen.
  EXPECT_EQ(g_port.timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(g_port.timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
  EXPECT_GT(g_port.timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_LE(g_port.timeouts.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(serial_read(port, buf, sizeof buf, got, 30), SerialIo::timeout);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(serial_read(port, buf, sizeof buf, got, 0), SerialIo::timeout);
  EXPECT_EQ(g_port.timeouts.ReadTotalTimeoutConstant, 0u);
  const unsigned char out[] = {0, 1, 255};
  EXPECT_EQ(serial_write(port, out, sizeof out, 1000), SerialIo::ok);
  EXPECT_EQ(serial_drain(port), SerialIo::ok);
  serial_close(port);
  EXPECT_EQ(g_port.sent, std::string("\x00\x01\xff", 3));
}

TEST(WindowsSerial, TheLastPacketGoesOnThroughTheClose) {
  // The answer to a FINISH is written, drained and the port closed at once:
  // nothing the driver counts as queued, so nothing is purged and the other
  // end gets it. Bytes the driver still holds (a line that took no more)
  // are dropped, so that the close does not wait for them.
  const struct {
    unsigned long queued;
    bool purged;
    const char* sent;
  } cases[] = {{0, false, "\x01$ Y4\r"}, {6, true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    FakeBeneath fake;
    SerialPort port;
    ASSERT_EQ(serial_open(port, "COM1", 9600), SerialOpen::ok);
    g_port.purged = false;
    const std::string ack = "\x01$ Y4\r";
    ASSERT_EQ(serial_write(port, reinterpret_cast<const unsigned char*>(ack.data()), ack.size(), 1000), SerialIo::ok);
    ASSERT_EQ(serial_drain(port), SerialIo::ok);
    g_port.queued = c.queued;
    serial_close(port);
    EXPECT_EQ(g_port.purged, c.purged);
    EXPECT_EQ(g_port.sent, c.sent);
  }
}

TEST(WindowsSerial, RefusalsSayWhy) {
  const struct {
    int open_error;
    int state_error;
    unsigned baud;
    SerialOpen expect;
  } cases[] = {
      {EBUSY, 0, 9600, SerialOpen::busy},    {ENOENT, 0, 9600, SerialOpen::missing},
      {EACCES, 0, 9600, SerialOpen::denied}, {0, ENOTTY, 9600, SerialOpen::not_a_port},
      {0, 0, 12345, SerialOpen::bad_speed},  {EIO, 0, 9600, SerialOpen::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.expect));
    FakeBeneath fake;
    g_port.open_error = c.open_error;
    g_port.state_error = c.state_error;
    SerialPort port;
    EXPECT_EQ(serial_open(port, "COM2", c.baud), c.expect);
    EXPECT_EQ(port.handle, -1);
    EXPECT_TRUE(g_port.opened.empty());
  }
}

TEST(WindowsSerial, EveryFailingCallLeavesThePortClosedAndAsItWas) {
  int failed_opens = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth));
    reset_port();
    inject_fault(Call::any, nth, EIO);
    fault_beneath(fake_calls());
    static Call failed;
    failed = Call::any;
    on_fault_call([](int, Call f) { failed = f; });
    SerialPort port;
    const SerialOpen opened = serial_open(port, "COM4", 9600);
    if (opened == SerialOpen::ok) {
      g_port.arrived = "abc";
      unsigned char b[8];
      std::size_t got = 0;
      (void)serial_read(port, b, sizeof b, got, 10);
      (void)serial_write(port, b, 3, 100);
      serial_close(port);
    } else {
      ++failed_opens;
      EXPECT_EQ(port.handle, -1);
    }
    const int calls = fault_calls();
    clear_faults();
    EXPECT_TRUE(g_port.opened.empty());
    // Unless the failing call was the giving back itself.
    if (failed != Call::comm_set_state) {
      EXPECT_TRUE(dcb_equal(g_port.dcb, odd_dcb()));
    }
    if (failed != Call::comm_set_timeouts) {
      EXPECT_TRUE(timeouts_equal(g_port.timeouts, odd_timeouts()));
    }
    if (nth > calls) break;
  }
  EXPECT_GE(failed_opens, 5);
}

}  // namespace
}  // namespace kestrel::test
