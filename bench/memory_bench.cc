// The re-translation loop with the reads and writes swapped for memory: the
// source is read from its image in memory, the output goes into one buffer
// of a write's size, so what is left is the loop itself. Beside it, in the same run, a
// stream of 64 KiB memcpy calls over the same bytes; the runs alternate.
//
//   memory_bench MODE1-FILE MODE3-FILE [ROUNDS]
//
// Prints, per job, the median throughput in GB/s of input and the median of
// its ratios to the memcpy stream of the same round; then the loop with the
// widest block classes against the next narrower, in the same rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/transcode.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

const std::string* g_image = nullptr;
std::size_t g_at = 0;
unsigned char g_sink[kStreamWriteSize];

ssize_t read_image(int, void* buf, size_t n) {
  const std::size_t k = std::min(n, g_image->size() - g_at);
  std::memcpy(buf, g_image->data() + g_at, k);
  g_at += k;
  return static_cast<ssize_t>(k);
}

ssize_t write_sink(int, const void* buf, size_t n) {
  std::memcpy(g_sink, buf, std::min(n, sizeof g_sink));
  return static_cast<ssize_t>(n);
}

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::perror(path);
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(f), {});
}

double seconds_of(auto&& job) {
  const auto t0 = std::chrono::steady_clock::now();
  job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_transcode(const std::string& image, TranslationMode from, TranslationMode to,
                     BlockLanes lanes = widest_block_lanes()) {
  static Stream in;
  static Stream out;
  g_image = &image;
  g_at = 0;
  if (stream_open(in, "/dev/null", OpenMode::read) != StreamOpen::opened ||
      stream_open(out, "/dev/null", OpenMode::write) != StreamOpen::opened) {
    std::perror("/dev/null");
    std::exit(2);
  }
  Decoder d;
  Encoder e;
  const double s = seconds_of([&] { transcode(d, e, in, out, from, to, lanes); });
  stream_close(in);
  stream_close(out);
  return s;
}

double run_memcpy(const std::string& image) {
  return seconds_of([&] {
    for (std::size_t at = 0; at < image.size(); at += sizeof g_sink) {
      std::memcpy(g_sink, image.data() + at, std::min(sizeof g_sink, image.size() - at));
      asm volatile("" ::: "memory");
    }
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  using namespace kestrel;
  if (argc < 3) {
    std::fprintf(stderr, "usage: memory_bench MODE1-FILE MODE3-FILE [ROUNDS]\n");
    return 2;
  }
  const std::string mode1 = slurp(argv[1]);
  const std::string mode3 = slurp(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  sys.read = read_image;
  sys.write = write_sink;
  std::vector<double> copy1, copy3, t13, t31, r13, r31;
  // The widest lanes against the next narrower, in the same rounds.
  const BlockLanes widest = widest_block_lanes();
  const BlockLanes narrower = widest == BlockLanes::avx512 ? BlockLanes::avx2 : BlockLanes::sse2;
  const bool compare_lanes = widest != BlockLanes::bytes;
  std::vector<double> lanes13, lanes31;
  for (int r = 0; r < rounds; ++r) {
    const double c1 = run_memcpy(mode1);
    const double a = run_transcode(mode1, 1, 3);
    const double c3 = run_memcpy(mode3);
    const double b = run_transcode(mode3, 3, 1);
    copy1.push_back(static_cast<double>(mode1.size()) / c1 / 1e9);
    copy3.push_back(static_cast<double>(mode3.size()) / c3 / 1e9);
    t13.push_back(static_cast<double>(mode1.size()) / a / 1e9);
    t31.push_back(static_cast<double>(mode3.size()) / b / 1e9);
    r13.push_back(c1 / a);
    r31.push_back(c3 / b);
    if (compare_lanes) {
      lanes13.push_back(a / run_transcode(mode1, 1, 3, narrower));
      lanes31.push_back(b / run_transcode(mode3, 3, 1, narrower));
    }
  }
  sys = kRealSysCalls;
  std::printf(
      "in memory, %d rounds alternated: memcpy %.1f GB/s; 1->3 %.2f GB/s = %.3f x memcpy [%.3f-%.3f]; "
      "3->1 %.2f GB/s = %.3f x memcpy [%.3f-%.3f]\n",
      rounds, median(copy1), median(t13), median(r13), *std::min_element(r13.begin(), r13.end()),
      *std::max_element(r13.begin(), r13.end()), median(t31), median(r31), *std::min_element(r31.begin(), r31.end()),
      *std::max_element(r31.begin(), r31.end()));
  if (compare_lanes) {
    std::printf("lanes %d against %d (time ratio, median of the rounds): 1->3 %.3f, 3->1 %.3f\n",
                static_cast<int>(widest), static_cast<int>(narrower), median(lanes13), median(lanes31));
  }
  // For bench/measure.py.
  std::printf(
      "memcpy_gbs=%.1f t13_gbs=%.2f t31_gbs=%.2f r13=%.3f r13_lo=%.3f r13_hi=%.3f r31=%.3f r31_lo=%.3f r31_hi=%.3f\n",
      median(copy1), median(t13), median(t31), median(r13), *std::min_element(r13.begin(), r13.end()),
      *std::max_element(r13.begin(), r13.end()), median(r31), *std::min_element(r31.begin(), r31.end()),
      *std::max_element(r31.begin(), r31.end()));
  return 0;
}
