// A cable between two serial ports, for the transfer tests: every byte that
// arrives on one goes out on the other, and with a seed given the line is
// noisy (a fixed share of bytes corrupted, dropped or sent twice, the same
// ones on every run). Counts the bytes it carried each way and writes them
// to a file when it is stopped (SIGTERM or Ctrl-C), for the line-efficiency
// benchmark.
//
//   relay PORT_A PORT_B [--seed N] [--corrupt ONE_IN] [--slip ONE_IN] [--baud N] [--counts FILE]
//
// --corrupt 2000: one byte in 2,000 has some of its bits flipped; --slip
// 5000: one byte in 5,000 is dropped or sent twice (as often the one as the
// other). Without --seed the line is clean. --baud 9600: the bytes go no
// faster than a line of that speed carries them (ten bits a byte); without
// it, as fast as they come.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/serial.h"

namespace {

using kestrel::SerialIo;
using kestrel::SerialPort;

struct Noise {
  std::uint64_t state = 0;
  unsigned corrupt = 0;  // one in this many bytes, 0 for none
  unsigned slip = 0;
  // splitmix64: small, and the same sequence everywhere.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  bool one_in(unsigned n) { return n != 0 && next() % n == 0; }
};

struct Way {
  SerialPort* from;
  SerialPort* to;
  Noise noise;
  std::uint64_t carried = 0;  // bytes put on the line towards `to`
  std::uint64_t corrupted = 0, dropped = 0, doubled = 0;
};

unsigned g_baud = 0;
FILE* g_trace = nullptr;

// Moves what has arrived on one side to the other; false when a port failed.
bool pass(Way& w, int wait_ms) {
  unsigned char in[512];
  unsigned char out[1024];
  std::size_t got = 0;
  const SerialIo r = kestrel::serial_read(*w.from, in, sizeof in, got, wait_ms);
  if (r == SerialIo::timeout) return true;
  if (r != SerialIo::ok) return false;
  std::size_t n = 0;
  for (std::size_t i = 0; i < got; ++i) {
    unsigned char b = in[i];
    if (w.noise.one_in(w.noise.corrupt)) {
      b ^= static_cast<unsigned char>(1 + w.noise.next() % 255);
      ++w.corrupted;
    }
    if (w.noise.one_in(w.noise.slip)) {
      if (w.noise.next() % 2 == 0) {
        ++w.dropped;
        continue;
      }
      out[n++] = b;
      ++w.doubled;
    }
    out[n++] = b;
  }
  w.carried += n;
  if (g_trace != nullptr) {
    std::fprintf(g_trace, "%llu %s %zu ", static_cast<unsigned long long>(kestrel::monotonic_ms()),
                 w.from < w.to ? ">" : "<", n);
    std::fwrite(out, 1, n, g_trace);
    std::fputc('\n', g_trace);
    std::fflush(g_trace);
  }
  if (kestrel::serial_write(*w.to, out, n, 5000) != SerialIo::ok) return false;
  // Kermit waits for each packet's answer, so holding one way up while the
  // bytes are "on the line" holds up nothing that would have moved.
  if (g_baud != 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 10'000'000ULL / g_baud));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: relay PORT_A PORT_B [--seed N] [--corrupt N] [--slip N] [--baud N] [--counts FILE]\n");
    return 2;
  }
  std::uint64_t seed = 0;
  bool noisy = false;
  unsigned corrupt = 2000, slip = 5000;
  const char* counts = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
      noisy = true;
    } else if (opt == "--corrupt") {
      corrupt = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (opt == "--slip") {
      slip = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (opt == "--baud") {
      g_baud = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (opt == "--trace") {
      g_trace = std::fopen(argv[i + 1], "w");
    } else if (opt == "--counts") {
      counts = argv[i + 1];
    }
  }
  SerialPort a, b;
  if (kestrel::serial_open(a, argv[1], 9600) != kestrel::SerialOpen::ok ||
      kestrel::serial_open(b, argv[2], 9600) != kestrel::SerialOpen::ok) {
    std::fprintf(stderr, "relay: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  Way ab{&a, &b, {}, 0, 0, 0, 0};
  Way ba{&b, &a, {}, 0, 0, 0, 0};
  if (noisy) {
    ab.noise = Noise{seed, corrupt, slip};
    ba.noise = Noise{seed ^ 0x5555555555555555ULL, corrupt, slip};
  }
  // Ready: the caller may start the peers.
  std::printf("ready\n");
  std::fflush(stdout);
  while (pass(ab, 2) && pass(ba, 2)) {
  }
  if (counts != nullptr) {
    FILE* f = std::fopen(counts, "w");
    if (f != nullptr) {
      std::fprintf(f, "%llu %llu corrupted %llu dropped %llu doubled %llu\n",
                   static_cast<unsigned long long>(ab.carried), static_cast<unsigned long long>(ba.carried),
                   static_cast<unsigned long long>(ab.corrupted + ba.corrupted),
                   static_cast<unsigned long long>(ab.dropped + ba.dropped),
                   static_cast<unsigned long long>(ab.doubled + ba.doubled));
      std::fclose(f);
    }
  }
  kestrel::serial_close(a);
  kestrel::serial_close(b);
  return 0;
}
