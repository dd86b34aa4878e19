/*
 * Runs kestrel on files in scratch directories and checks what it leaves, and builds in-memory
 * streams and sample text for codec tests. A file case goes through a console run first and, when
 * failure is expected, through a second run in a new directory that checks the shell hand-back.
 * The stream pair keeps input, output and codec state together, so a test sets the input, runs a
 * routine and then takes the output, which closes that stream.
 */
#include "support/support.h"

#include "codec/decoder.h"
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrel::test {

// Going through u8string makes the path read the bytes as UTF-8, whatever the system's narrow
// encoding is.
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool runs_here(const std::vector<std::string>& args) {
  return kFullDevice != nullptr || std::find(args.begin(), args.end(), "/dev/full") == args.end();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(fs_path(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here, since it leaves the stream in a failed state.
  if (!f) throw std::runtime_error("write_file " + path);
}

// A missing file reads as "", so callers that must tell it from an empty one need a listing as
// well.
std::string read_file(const std::string& path) {
  std::ifstream f(fs_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string to_cp437(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Both bytes of an umlaut become one: C3 BC turns into 81. Other bytes, including a C3 with
    // another follower, are copied unchanged.
    if (utf8[i] == '\xc3' && i + 1 < utf8.size()) {
      // clang-format off
      switch (utf8[i + 1]) {
        case '\xbc': out += '\x81'; ++i; continue;
        case '\xb6': out += '\x94'; ++i; continue;
        case '\xa4': out += '\x84'; ++i; continue;
        default: break;
      }
      // clang-format on
    }
    out += utf8[i];
  }
  return out;
}

void expect_failure_in_shell_form(const std::map<std::string, std::string>& files, std::vector<std::string> args,
                                  int code, const std::string& message) {
  ScopedTempDir dir;
  for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
  args.push_back("/SHELL");
  RunResult r = run_kestrel(args, {.cwd = dir.path, .open_shell_fd = true});
  EXPECT_EQ(r.exit_code, code);
  EXPECT_EQ(r.out, "");
  std::string text = to_cp437(message) + "\n";
  // The first byte is the length of the converted text with its line feed: "abc" arrives as 4,
  // then "abc\n". An umlaut counts once.
  EXPECT_EQ(r.shell, std::string(1, static_cast<char>(text.size())) + text);
}

void check_file_run(const FileRunCase& c) {
  if (!runs_here(c.args)) return;
  SCOPED_TRACE(c.what);
  ScopedTempDir dir;
  for (const auto& [name, bytes] : c.before) write_file(dir.file(name), bytes);
  RunResult r = run_kestrel(c.args, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, c.code) << r.out;
  // The console holds the banner and at most the one message.
  EXPECT_EQ(r.out, c.code == 0 ? kBanner : kBanner + "\n" + c.message + "\n");
  for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : c.before) expected.push_back(name);
  // Names in both maps are listed once; a file only in `before` must still exist, but its content
  // is not compared.
  for (const auto& [name, bytes] : c.after)
    if (c.before.count(name) == 0) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.listing(), expected) << "no temporary or stray file";
  if (c.code != 0) {
    expect_failure_in_shell_form(c.before, c.args, c.code, c.message);
  }
}

}  // namespace kestrel::test

namespace kestrel::test {

StreamPair::StreamPair() {
  set_input("");
  stream_open_memory(*out, out_file, false, true);
}

StreamPair::~StreamPair() {
  if (stream_is_open(*in)) stream_close(*in);
  if (stream_is_open(*out)) stream_close(*out);
}

void StreamPair::set_input(const std::string& bytes) {
  if (stream_is_open(*in)) stream_close(*in);
  in_file.bytes = bytes;
  stream_open_memory(*in, in_file, true, false);
}

std::string rest_of(Stream& s) {
  std::string rest;
  // Only a negative value ends the loop, so zero bytes are kept.
  for (int c = stream_get(s); c >= 0; c = stream_get(s)) rest.push_back(static_cast<char>(c));
  return rest;
}

std::string every_character_text(int mode) {
  // Held as int so that codes from 128 up stay positive for encode_char.
  std::vector<int> text;
  for (int c = 0; c < 256; ++c)
    if (c != '"' && c != '@' && c != '$') text.push_back(c);
  text.push_back('"');
  for (int c = 0; c < 256; ++c)
    if (c != '"') text.push_back(c);
  text.push_back('"');
  text.push_back('@');
  for (int c = 0; c < 256; ++c)
    if (c != '@' && c != '\r' && c != '\n') text.push_back(c);
  text.push_back('@');
  // The count 256 covers the next loop's bytes, so quotes and line ends can stand among them.
  for (char c : std::string("\r\nC$ 256 ")) text.push_back(c);
  for (int c = 0; c < 256; ++c) text.push_back(c);
  text.push_back('\r');
  text.push_back('\n');

  std::string header = "%%HP: T(" + std::to_string(mode) + ")A(R)F(,); ";
  for (int c = 128; c < 256; ++c) header.push_back(static_cast<char>(c));
  header += "\r\n";
  StreamPair io;
  // The header is written directly, so its high codes reach the output without encode_char.
  stream_write(*io.out, header.data(), header.size());
  for (int c : text) encode_char(io.e, c, *io.out, mode);
  return io.output();
}

std::string StreamPair::output() {
  if (stream_is_open(*out)) stream_close(*out);
  return out_file.bytes;
}

}  // namespace kestrel::test
