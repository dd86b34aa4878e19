/*
 * Builds the final write and read, which an earlier interrupt does not stop, from each system's
 * serial calls, and turns deadlines into remaining milliseconds.
 */
#include "platform/serial.h"

namespace kestrel {

SerialIo serial_write_final(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms) {
  serial_final(true);
  SerialIo r = serial_write(port, bytes, n, timeout_ms);
  if (r == SerialIo::ok) r = serial_drain(port);
  serial_final(false);
  return r;
}

SerialIo serial_read_final(SerialPort& port, unsigned char* buf, std::size_t capacity, std::size_t& got,
                           int timeout_ms) {
  serial_final(true);
  const SerialIo r = serial_read(port, buf, capacity, got, timeout_ms);
  serial_final(false);
  return r;
}

int serial_remaining_ms(std::uint64_t deadline) {
  const std::uint64_t now = monotonic_ms();
  // Compared first because the unsigned difference would wrap: at 1005 with deadline 1000 the
  // result is 0.
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace kestrel
