// Every prefix of a valid transfer file, APP file and HP 28 capture as the
// source of its job: each gives one of the job's defined results, never a
// crash, and a failing run leaves the file it started from as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/extract.h"
#include "app/lookup.h"
#include "child.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "codec/transcode.h"
#include "hp28/import.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "samples.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// --- the job's operations, in this process ---

TEST(Truncation, TransferPrefixesThroughHeaderAndCodec) {
  StreamPair io;
  const std::string& sample = samples::kTransfer;
  for (std::size_t n = 0; n <= sample.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    io.d = Decoder{};
    io.e = Encoder{};
    io.set_input(sample.substr(0, n));
    HeaderFields h;
    const int r = parse_header(*io.in, h);
    ASSERT_TRUE(r == 0 || r == -1);
    ASSERT_EQ(stream_tell(*io.in), 0);
    // The header ends with its ";", the 19th byte; every shorter prefix is invalid.
    EXPECT_EQ(r == 0, n >= samples::kTransferHeader.find(';') + 1);
    if (r != 0) continue;
    const int w = rewrite_header(*io.in, *io.out, static_cast<TranslationMode>(h.mode_digit - '0'), 3, h.mode_given);
    ASSERT_TRUE(w == 10 || w == -1);
    transcode(io.d, io.e, *io.in, *io.out, static_cast<TranslationMode>(h.mode_digit - '0'), 3);
    // Read to its end, never stopped short by a cut escape or count.
    EXPECT_EQ(stream_get(*io.in), -1);
    EXPECT_FALSE(io.in->failed);
  }
  process_cleanup();
}

TEST(Truncation, AppPrefixesThroughLookupRemovalAndExtraction) {
  ScopedTempDir dir;
  const std::string path = dir.file("lib.app");
  const std::string& sample = samples::kApp;
  auto in = std::make_unique<Stream>();
  auto out = std::make_unique<Stream>();
  for (std::size_t n = 0; n <= sample.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    const std::string prefix = sample.substr(0, n);
    write_file(path, prefix);

    EXPECT_NE(find_variable(*in, path.c_str(), "A"), FindResult::unreadable);

    Decoder d;
    Encoder e;
    ASSERT_EQ(stream_open(*in, path.c_str(), OpenMode::read), StreamOpen::opened);
    HeaderFields h;
    h.mode_digit = '3';
    if (locate_variable(*in, "A", h) == LocateResult::found) {
      ASSERT_EQ(stream_open(*out, dir.file("out.txt").c_str(), OpenMode::write), StreamOpen::opened);
      extract_variable(d, e, *in, *out, 3, 1, true);
      EXPECT_EQ(stream_close(*out), 0);
    }
    stream_close(*in);

    const RemoveResult removed = remove_variable(*in, *out, path.c_str(), "A");
    EXPECT_NE(removed, RemoveResult::unwritable);
    EXPECT_NE(removed, RemoveResult::no_temp);
    for (const std::string& name : dir.listing()) EXPECT_NE(name.rfind(".kestrel-", 0), 0u) << name;
    const std::string after = read_file(path);
    if (removed == RemoveResult::unreadable) {
      EXPECT_EQ(after, prefix);
    }
    EXPECT_LE(after.size(), prefix.size());
  }
  process_cleanup();
}

TEST(Truncation, CapturePrefixesThroughTheImport) {
  StreamPair io;
  const std::string& sample = samples::kCapture;
  for (std::size_t n = 0; n <= sample.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    io.e = Encoder{};
    Capture st;
    char name_line[kNameBufferSize];
    io.set_input(sample.substr(0, n));
    const char* name = read_name_line(*io.in, name_line);
    EXPECT_LE(std::strlen(name), 63u);
    EXPECT_EQ(std::string(name), samples::kCaptureName.substr(0, n));
    const ImportResult r = import_capture(st, io.e, *io.in, *io.out, 3);
    // Only a prefix that ends right after an ESC cuts a sequence in two.
    EXPECT_EQ(r == ImportResult::invalid, n > 0 && sample[n - 1] == '\x1b');
  }
  process_cleanup();
}

// --- the whole run, in a child ---

struct DriverCase {
  const char* what;
  const std::string& sample;
  const char* source;
  std::vector<std::string> args;
  std::set<int> codes;  // the results the prefixes give
};

TEST(Truncation, PrefixesAsSourcesOfTheRun) {
  const DriverCase cases[] = {
      {"in-place re-translation", samples::kTransfer, "f.txt", {"f.txt", "/T48:3"}, {0, 3}},
      {"APP add", samples::kTransfer, "f.txt", {"f.txt", "lib.app", "/APP:P"}, {0, 3}},
      // Without a "/Var " line the file is no APP file (4); cut right after
      // "/Var " it names another variable (6); cut inside "/Var {C D}" it
      // holds a malformed line behind A, and the removal refuses it (2).
      {"removal", samples::kApp, "lib.app", {"lib.app", "/APPDEL:A"}, {0, 2, 4, 6}},
      {"extraction", samples::kApp, "lib.app", {"lib.app", "out.txt", "/EPP0:B"}, {0, 4, 6}},
      {"HP 28 import", samples::kCapture, "cap.bin", {"cap.bin", "out.txt", "/T28:3"}, {0, 7}},
      // Cut inside a UTF-8 sequence, the source is unreadable (7).
      {"from UTF-8 in place", samples::kUtf8, "u.txt", {"u.txt", "/FROMUTF8", "/T48:3"}, {0, 3, 7}},
  };
  ScopedTempDir dir;
  for (const DriverCase& c : cases) {
    std::set<int> seen;
    for (std::size_t n = 0; n <= c.sample.size(); ++n) {
      SCOPED_TRACE(std::string(c.what) + ", prefix of " + std::to_string(n) + " bytes");
      const std::string prefix = c.sample.substr(0, n);
      lay_out(dir, {{c.source, prefix}});
      const ChildResult r = run_driver_in_child(dir.path, c.args);
      ASSERT_EQ(r.signal, 0);
      seen.insert(r.exit_code);
      EXPECT_TRUE(c.codes.count(r.exit_code)) << "exit code " << r.exit_code;
      EXPECT_TRUE(temp_files(dir).empty());
      if (r.exit_code != 0) {
        EXPECT_EQ(read_file(dir.file(c.source)), prefix);
      }
      // The whole file is a valid source.
      if (n == c.sample.size()) {
        EXPECT_EQ(r.exit_code, 0);
      }
    }
    EXPECT_EQ(seen, c.codes) << c.what;
  }
}

}  // namespace
}  // namespace kestrel::test
