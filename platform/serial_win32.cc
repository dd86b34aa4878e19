#include "platform/serial.h"

#include <cerrno>

namespace kestrel {

// The communications-port form comes next; until then no port opens.
bool serial_speed_known(unsigned baud) { return baud == 9600; }
SerialOpen serial_open(SerialPort& port, const char*, unsigned) {
  port = SerialPort{};
  port.error = ENOSYS;
  return SerialOpen::failed;
}
void serial_close(SerialPort& port) { port.handle = -1; }
SerialIo serial_read(SerialPort& port, unsigned char*, std::size_t, std::size_t& got, int) {
  got = 0;
  port.error = ENOSYS;
  return SerialIo::error;
}
SerialIo serial_write(SerialPort& port, const unsigned char*, std::size_t, int) {
  port.error = ENOSYS;
  return SerialIo::error;
}
SerialIo serial_write_final(SerialPort& port, const unsigned char* bytes, std::size_t n, int timeout_ms) {
  return serial_write(port, bytes, n, timeout_ms);
}
SerialIo serial_drain(SerialPort& port) { return serial_write(port, nullptr, 0, 0); }
SerialIo serial_discard_input(SerialPort& port) { return serial_write(port, nullptr, 0, 0); }
int serial_interrupt() { return 0; }
std::uint64_t monotonic_ms() { return 0; }

}  // namespace kestrel
