// The serial port a calculator hangs on, and the clock that times its
// packets. Everything here is raw bytes: the line is set to 8 data bits, no
// parity, one stop bit, no flow control of any kind, no echo, no line-end
// translation, at the speed asked for; what the port was set to before is
// kept and given back when it is closed, also when the run is stopped by a
// signal (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and the
// console window closed) while a port is open.
//
// A port is used by one program at a time. On Linux and the other Unix
// systems the open takes, and refuses when another holds it, all three
// locks that tools there use: the lock file of the old serial-line tools
// (the directory /var/lock, a file "LCK..NAME" for the device's own name,
// holding the owner's process id as ten digits and a line feed; one left by
// a process that no longer runs is taken over), an exclusive advisory lock
// on the device, and the terminal's exclusive mode (a later open of the
// device fails, except for the superuser). It also refuses a port that
// another program marked so: a lock file named after the device's path
// below /dev ("LCK..pts_3" for /dev/pts/3, as some terminal programs name
// it), or the terminal already in exclusive mode (on Linux; the superuser
// too is refused then). A program that opened the port and marked it in
// none of these ways is not seen. A lock-file directory this user may not
// write is no reason to refuse the port: the other two locks still hold. On Windows a communications port opened without sharing is refused
// to every other opener by the system itself.
//
// Ctrl-C while a port is open does not end the process: the calls below
// return `interrupted` from then on, so that the caller can tell the peer
// (an error packet), close the port and remove what it was writing, and
// then end the run (see serial_interrupt). A second Ctrl-C before that ends
// the process at once, the port's old settings given back first.
//
// Every system call goes through the call table (platform/sys.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// What the port was set to before it was opened, big enough for each
// system's record of it.
inline constexpr std::size_t kSerialSavedSize = 128;
inline constexpr std::size_t kSerialGroupSize = 64;
inline constexpr std::size_t kSerialLockSize = 128;

struct SerialPort {
  // The descriptor (POSIX) or the handle (Windows); -1 when closed.
  std::intptr_t handle = -1;
  // The errno of the call that failed last (0 for none), for
  // system_error_text (platform/notes.h).
  int error = 0;
  // When an open failed with `denied`: the name of the group that owns the
  // device ("dialout"), so that the caller can say whom it is open to;
  // empty when unknown, when that group may not read and write it, and
  // always on Windows.
  char group[kSerialGroupSize] = {};
  // When an open failed with `busy` and the holder is known from its lock
  // file: its process id; else 0.
  long holder = 0;
  // Internal: the lock file this open made (empty for none), the old
  // settings, whether they are held.
  char lock_path[kSerialLockSize] = {};
  bool saved_valid = false;
  alignas(8) unsigned char saved[kSerialSavedSize] = {};
  // Internal: the time limits last given to the port (Windows), -1 unknown.
  long read_limit = -1;
  long write_limit = -1;
};

enum class SerialOpen {
  ok,
  missing,     // no such device (ENOENT, ENODEV, ENXIO)
  denied,      // this user may not open it (EACCES, EPERM): see `group`
  busy,        // another program holds it (a lock, EBUSY): see `holder`
  not_a_port,  // it is no terminal or communications port (ENOTTY), e.g. a plain file
  bad_speed,   // the speed is none the port can be set to
  failed,      // any other failure: see `error`
};

enum class SerialIo {
  ok,           // (read) at least one byte arrived; (write, drain, discard) done
  timeout,      // (read) nothing arrived in the time; (write) not all could go out in it
  interrupted,  // a Ctrl-C or termination signal came: see serial_interrupt
  error,        // the port failed (the device went away, the peer hung up): see `error`
};

// The speeds the port can be set to, from 50 to 230400 in the usual steps
// (the HP 48 speaks 1200 to 9600, the 49 and 50 up to 115200).
[[nodiscard]] bool serial_speed_known(unsigned baud);

// Opens `name` ("/dev/ttyUSB0", "COM3"; on Windows "\\.\COM12" is made of
// "COM12", a name that already begins "\\.\" is taken as it is) for reading
// and writing, exclusively, without making it the controlling terminal and
// without waiting for a modem line; sets it raw, 8N1, no flow control, at
// `baud`, and drops what is waiting in its buffers. On failure `port` is
// closed, nothing is left held and the port's settings are as they were.
[[nodiscard]] SerialOpen serial_open(SerialPort& port, const char* name, unsigned baud);

// Gives the port its old settings back, releases the locks and closes it.
// Does nothing when it is closed. Bytes still waiting to go out are
// dropped: drain first to keep them.
void serial_close(SerialPort& port);

// Reads what has arrived, at most `capacity` bytes, waiting at most
// `timeout_ms` (0: not at all; below 0: without limit) for the first one;
// `got` is the count (0 unless `ok`).
[[nodiscard]] SerialIo serial_read(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got,
                                   int timeout_ms);

// Writes all `n` bytes, giving up after `timeout_ms` in all (below 0:
// without limit): `timeout` then, some of them perhaps sent.
[[nodiscard]] SerialIo serial_write(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms);

// As serial_write and then serial_drain, also after an interrupt came: the
// one packet that tells the peer the run stops (a Kermit error packet)
// still goes out.
[[nodiscard]] SerialIo serial_write_final(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms);

// As serial_read, also after an interrupt came: the peer's answer to the
// error packet that tells it the run stops (a peer that had cleared its
// input past that packet sends again, and is told again).
[[nodiscard]] SerialIo serial_read_final(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got,
                                         int timeout_ms);

// Waits until every written byte has left the port.
[[nodiscard]] SerialIo serial_drain(SerialPort& port);

// Drops what has arrived and not been read yet.
[[nodiscard]] SerialIo serial_discard_input(SerialPort& port);

// The signal that interrupted the run while a port was open (SIGINT's
// number for Ctrl-C and Ctrl-Break, SIGTERM, SIGHUP), or 0. Stays set once
// set; the caller ends the run with 128 plus it, as a shell reports a
// process the signal ended.
int serial_interrupt();

// Shared by each system's form (platform/serial.cc). While `on`, an
// interrupt that came stops no call: the final packet and its answer.
void serial_final(bool on);
// What is left until `deadline` (monotonic_ms), 0 once it has passed.
int serial_remaining_ms(std::uint64_t deadline);

// Milliseconds from a fixed moment, never going back (the system clock
// being set does not move it).
std::uint64_t monotonic_ms();

}  // namespace kestrel
