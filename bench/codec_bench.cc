// Micro-benchmarks of the character codec on a few MiB of generated program
// text held in a file: the decode_char loop per source mode, the
// encode_char loop per target mode and the re-translation pipe `transcode`
// for every pair of modes. Throughput is in bytes of input per second
// (characters, for the encoder).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/transcode.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

constexpr std::size_t kInputSize = 4 * 1024 * 1024;

// The generator's own random numbers (xorshift), so the text is the same on
// every machine and with every library.
struct Rng {
  std::uint64_t s = 0x4848'4848'2828'2828ULL;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 32);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

const char* const kWords[] = {"DUP", "SWAP", "DROP", "OVER", "ROT", "EVAL", "STO",  "RCL",   "DISP",   "SIN",
                              "COS", "SQ",   "ABS",  "SIZE", "GET", "PUT",  "+",    "-",     "*",      "/",
                              "==",  "IF",   "THEN", "ELSE", "END", "FOR",  "NEXT", "WHILE", "REPEAT", "MSGBOX"};
const char* const kText[] = {"Result", "value", "Enter", "the",   "number", "of", "steps", "Error",  "large", "Total",
                             "Sum",    "is",    "press", "ENTER", "to",     "go", "on",    "Matrix", "angle"};
// Calculator characters of strings and comments: accented letters, Greek, arrows.
const unsigned char kHigh[] = {228, 246, 252, 196, 223, 233, 232, 241, 176, 181, 177, 178,
                               247, 215, 135, 140, 145, 152, 153, 157, 141, 142, 171, 187};
// Commands spelled with characters above 127: the arrow, pi, square root, relations.
const char* const kHighWords[] = {"\x8dLIST", "\x8dSTR", "STR\x8d", "OBJ\x8d", "\x8dNUM", "\x87",
                                  "\x82",     "\x89",    "\x8a",    "\x8b",    "\x85+",   "\x88"};

template <std::size_t N>
const char* pick(Rng& r, const char* const (&list)[N]) {
  return list[r.below(N)];
}

// Words of a string, comment or counted string; line breaks only where asked.
std::string words(Rng& r, int n, bool breaks) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += (breaks && r.chance(6)) ? "\r\n" : " ";
    for (const char* p = pick(r, kText); *p; ++p) {
      s += r.chance(6) ? static_cast<char>(kHigh[r.below(sizeof kHigh)]) : *p;
    }
    if (r.chance(5)) s += '\\';
  }
  return s;
}

// A body of transfer text in mode 1: a directory of programs with strings,
// line breaks inside strings, comments, counted strings, backslashes and
// characters 128 to 255 at a few percent.
std::string make_mode1(std::size_t size) {
  Rng r;
  std::string out = "DIR\r\n";
  for (int var = 0; out.size() < size; ++var) {
    out += "  P" + std::to_string(var) + "\r\n  \xab \x8d x\r\n  \xab\r\n    ";
    const int statements = 10 + static_cast<int>(r.below(40));
    for (int i = 0; i < statements; ++i) {
      const std::uint32_t k = r.below(100);
      if (k < 15) {
        out += '"' + words(r, 1 + static_cast<int>(r.below(8)), true) + "\" ";
      } else if (k < 22) {
        out += "@ " + words(r, 2 + static_cast<int>(r.below(8)), false) + "\r\n    ";
      } else if (k < 26) {
        std::string body = words(r, 1 + static_cast<int>(r.below(4)), false);
        if (r.chance(30)) body = '"' + body + '@';  // no special meaning inside a counted string
        out += "C$ " + std::to_string(body.size()) + " " + body + " ";
      } else if (k < 34) {
        out += std::string(pick(r, kHighWords)) + " ";
      } else if (k < 44) {
        out += std::to_string(r.below(10000)) + "." + std::to_string(r.below(100)) + " ";
      } else if (k < 50) {
        out += "\r\n    ";
      } else {
        out += std::string(pick(r, kWords)) + " ";
      }
    }
    out += "\r\n  \xbb\r\n  \xbb\r\n";
  }
  out += "END\r\n";
  return out;
}

// The inputs, made once and kept in files of a scratch directory that goes
// away with the process.
struct Inputs {
  std::string dir;
  std::string text[4];  // the same program text in modes 0 to 3
  std::int64_t size[4] = {};
  std::vector<unsigned char> chars;  // the calculator characters of that text
  std::string out;                   // where every benchmark writes

  Inputs();
  ~Inputs() {
    for (const std::string& p : text) unlink(p.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
};

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::unique_ptr<Stream> open_stream(const std::string& path, OpenMode mode) {
  auto s = std::make_unique<Stream>();
  if (stream_open(*s, path.c_str(), mode) != StreamOpen::opened) die(path.c_str());
  return s;
}

Inputs::Inputs() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kestrel-bench-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) die("mkdtemp");
  dir = templ;
  out = dir + "/out.txt";
  for (int m = 0; m < 4; ++m) text[m] = dir + "/mode" + std::to_string(m) + ".txt";

  const std::string mode1 = make_mode1(kInputSize);
  {
    auto s = open_stream(text[1], OpenMode::write);
    stream_write(*s, mode1.data(), mode1.size());
    if (stream_close(*s) != 0) die(text[1].c_str());
  }
  // The other modes are the library's own re-translation of mode 1.
  for (int m : {0, 2, 3}) {
    auto in = open_stream(text[1], OpenMode::read);
    auto o = open_stream(text[m], OpenMode::write);
    Decoder d;
    Encoder e;
    transcode(d, e, *in, *o, 1, m);
    if (stream_close(*o) != 0) die(text[m].c_str());
    stream_close(*in);
  }
  for (int m = 0; m < 4; ++m) {
    auto in = open_stream(text[m], OpenMode::read);
    if (stream_seek_end(*in, 0) != StreamSeek::moved) die(text[m].c_str());
    size[m] = stream_tell(*in);
    stream_close(*in);
  }
  auto in = open_stream(text[1], OpenMode::read);
  Decoder d;
  int state = 0;
  for (int c; (c = decode_char(d, *in, 1, state)) >= 0;) chars.push_back(static_cast<unsigned char>(c));
  stream_close(*in);
}

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void BM_decode(benchmark::State& st) {
  const Inputs& in = inputs();
  const int mode = static_cast<int>(st.range(0));
  auto src = open_stream(in.text[mode], OpenMode::read);
  for (auto _ : st) {
    stream_seek(*src, 0);
    Decoder d;
    int state = 0;
    std::uint64_t sum = 0;
    for (int c; (c = decode_char(d, *src, mode, state)) >= 0;) sum += static_cast<unsigned>(c + state);
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(st.iterations() * in.size[mode]);
  stream_close(*src);
}

void BM_encode(benchmark::State& st) {
  const Inputs& in = inputs();
  const int mode = static_cast<int>(st.range(0));
  auto out = open_stream(in.out, OpenMode::write);
  for (auto _ : st) {
    stream_seek(*out, 0);
    Encoder e;
    for (unsigned char c : in.chars) encode_char(e, c, *out, mode);
    benchmark::DoNotOptimize(stream_flush(*out));
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(in.chars.size()));
  stream_close(*out);
}

void BM_transcode(benchmark::State& st) {
  const Inputs& in = inputs();
  const int from = static_cast<int>(st.range(0));
  const int to = static_cast<int>(st.range(1));
  auto src = open_stream(in.text[from], OpenMode::read);
  auto out = open_stream(in.out, OpenMode::write);
  for (auto _ : st) {
    stream_seek(*src, 0);
    stream_seek(*out, 0);
    Decoder d;
    Encoder e;
    transcode(d, e, *src, *out, from, to);
    benchmark::DoNotOptimize(stream_flush(*out));
  }
  st.SetBytesProcessed(st.iterations() * in.size[from]);
  stream_close(*out);
  stream_close(*src);
}

BENCHMARK(BM_decode)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transcode)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->ArgNames({"from", "to"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
