// transcode against the plain pipe of decode_char into encode_char: the
// same bytes out and the same final decoder and encoder states, for every
// pair of modes, on texts dense in everything the two sides react to, over
// buffer edges, cut at every length, and from states part way through a
// text.
#include "codec/transcode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/utf8.h"
#include "codec/utf8_text.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::ScopedTempDir;

// The tests' own random numbers (xorshift), the same on every machine.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15u + 1) {}
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 32);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

std::string u8(int c) { return std::string(1, static_cast<char>(c)); }

// Pieces the decoder or the encoder reacts to. Escapes valid and invalid
// in modes 2 and 3, escapes that stand for syntax characters, counts of
// counted strings of every shape, line ends of every kind.
const std::vector<std::string>& specials() {
  // clang-format off
  static const std::vector<std::string> list = {
      "\"", "\"", "\"", "@", "@", "$", "C$ ", "C$ 3 ", "C$ 12 ", "C$   7 ", "C$ 0 ", "C$ 1 ", "C$ 70000 ",
      "C$ 2147483647 ", "C$ 99999999999 ", "C$ x", "C$ -3 ", "C$ 5", "C$ \\053 ", "C\\036 4 \"@\r\n", "\\067$ 3 \"@\n",
      "C$ 2\r\n", "C$ 4 \"@\r\n", "CC$ 2 ab", "\r", "\n", "\r\n", "\r\n", "\r\r\n", "\n\r", "\r\n\r\n",
      "\\", "\\\\", "\\\\\\", "\\\\\\\\", "\\->", "\\<<", "\\>>", "\\Gs", "\\GS", "\\gs", "\\oo", "\\:-",
      "\\065", "\\159", "\\160", "\\171", "\\255", "\\256", "\\999", "\\000", "\\1", "\\12", "\\1a", "\\a1",
      "\\034", "\\064", "\\013", "\\010", "\\036", "\\067", "\\092", "\\013\r\n", "\\013\n", "\\\r\n",
      "\\\"", "\\@", "\\\n", "\\ ", u8(128), u8(141), u8(159), u8(160), u8(171), u8(200), u8(255),
      u8(0), u8(9), u8(127), "\\" + u8(141), "C", "C\\", "/", " ",
  };
  // clang-format on
  return list;
}

const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABDEFGHIJKLMNOPQRSTUVWXYZ0123456789 +-*/=<>.,;:'{}[]()#%&!?_";

std::string plain_run(Rng& r, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kPlain[r.below(sizeof kPlain - 1)];
  return s;
}

enum class Flavor { program, dense, escapes, bytes };

// A text of about `size` bytes of one flavor.
std::string make_text(Rng& r, Flavor f, std::size_t size) {
  const auto& sp = specials();
  std::string s;
  while (s.size() < size) {
    switch (f) {
      case Flavor::program: {
        // Mostly plain code with strings, comments and counted strings, as
        // programs have them, with long stretches between.
        const std::uint32_t k = r.below(100);
        if (k < 40) {
          s += plain_run(r, r.below(r.chance(10) ? 400 : 40));
        } else if (k < 55) {
          s += '"' + plain_run(r, r.below(30)) + (r.chance(20) ? "\r\n" : "") + plain_run(r, r.below(10));
          if (r.chance(30)) s += u8(128 + static_cast<int>(r.below(128)));
          s += '"';
        } else if (k < 62) {
          s += "@ " + plain_run(r, r.below(50)) + (r.chance(70) ? "\r\n" : r.chance(50) ? "@" : "\n");
        } else if (k < 67) {
          const std::string body = plain_run(r, r.below(20)) + (r.chance(30) ? "\"@\r\n" : "");
          s += "C$ " + std::to_string(body.size()) + " " + body;
        } else if (k < 75) {
          s += "\r\n" + std::string(r.below(8), ' ');
        } else if (k < 85) {
          s += u8(128 + static_cast<int>(r.below(128)));
        } else {
          s += sp[r.below(static_cast<std::uint32_t>(sp.size()))];
        }
        break;
      }
      case Flavor::dense:
        s += sp[r.below(static_cast<std::uint32_t>(sp.size()))];
        s += plain_run(r, r.below(6));
        break;
      case Flavor::escapes: {
        // Mostly escapes, as a mode 3 text has them.
        static const char* const forms[] = {"\\<<", "\\>>", "\\->", "\\228", "\\\\", "\\Gs", "\\pi", "\\176"};
        if (r.chance(80)) {
          s += forms[r.below(8)];
        } else {
          s += sp[r.below(static_cast<std::uint32_t>(sp.size()))];
        }
        s += plain_run(r, r.below(r.chance(10) ? 200 : 20));
        break;
      }
      case Flavor::bytes:
        s += static_cast<char>(r.below(256));
        if (r.chance(5)) s += plain_run(r, r.below(100));
        break;
    }
  }
  return s;
}

// What a run leaves: the output and both states.
struct Outcome {
  int result = 0;
  std::string out;
  Decoder d;
  Encoder e;
  bool out_failed = false;
  int out_err = 0;
};

// The forms of source and output: both the calculator's, or one of them
// UTF-8.
enum class Forms { calculator, into_utf8, from_utf8 };

// The states a run starts from; the source is positioned at `start` (with
// the buffer filled from 0, so that a start short of its end puts the
// buffer's edge into the text).
struct Start {
  std::int64_t at = 0;
  Decoder d{};
  Encoder e{};
};

// The whole of a file, in one read.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string s(static_cast<std::size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

Outcome run(const std::string& path, const std::string& out_path, const Start& st, TranslationMode from,
            TranslationMode to, bool by_transcode, BlockLanes lanes = widest_block_lanes(),
            Forms forms = Forms::calculator) {
  // Made once: thousands of runs need no fresh buffers.
  static Stream* const in = new Stream;
  static Stream* const out = new Stream;
  EXPECT_EQ(stream_open(*in, path.c_str(), OpenMode::read), StreamOpen::opened);
  EXPECT_EQ(stream_open(*out, out_path.c_str(), OpenMode::write), StreamOpen::opened);
  if (st.at > 0) {
    stream_get(*in);
    EXPECT_EQ(stream_seek(*in, st.at), 0);
  }
  Decoder d = st.d;
  Encoder e = st.e;
  int result = 0;
  if (forms == Forms::into_utf8) {
    // Into the UTF-8 form, laid out as mode 0.
    if (by_transcode) {
      transcode_to_utf8(d, *in, *out, from, lanes);
    } else {
      int state = 0;
      for (int ch; (ch = decode_char(d, *in, from, state)) >= 0;) put_utf8_char(*out, ch);
    }
  } else if (forms == Forms::from_utf8) {
    if (by_transcode) {
      result = transcode_from_utf8(d, e, *in, *out, from, to, lanes);
    } else {
      int state = 0;
      int ch;
      while ((ch = decode_char(d, *in, from, state, CharForm::utf8)) >= 0) encode_char(e, ch, *out, to);
      result = ch == -1 ? 0 : ch;
    }
  } else if (by_transcode) {
    transcode(d, e, *in, *out, from, to, lanes);
  } else {
    int state = 0;
    for (int ch; (ch = decode_char(d, *in, from, state)) >= 0;) encode_char(e, ch, *out, to);
  }
  Outcome r;
  r.result = result;
  r.d = d;
  r.e = e;
  stream_close(*in);
  stream_close(*out);
  r.out_failed = out->failed;
  r.out_err = out->err;
  r.out = slurp(out_path);
  return r;
}

void expect_same(const Outcome& fast, const Outcome& slow) {
  if (fast.out != slow.out) {
    std::size_t i = 0;
    while (i < fast.out.size() && i < slow.out.size() && fast.out[i] == slow.out[i]) ++i;
    ADD_FAILURE() << "output differs from byte " << i << " (sizes " << fast.out.size() << " and " << slow.out.size()
                  << ")";
  }
  EXPECT_TRUE(fast.d == slow.d) << "decoder: count " << fast.d.count_state << "/" << slow.d.count_state << " run "
                                << fast.d.run_left << "/" << slow.d.run_left << " string " << fast.d.in_string << "/"
                                << slow.d.in_string << " comment " << fast.d.in_comment << "/" << slow.d.in_comment
                                << " previous " << fast.d.previous_char << "/" << slow.d.previous_char << " at "
                                << fast.d.resume_position << "/" << slow.d.resume_position;
  EXPECT_TRUE(fast.e == slow.e) << "encoder: count " << fast.e.count_state << "/" << slow.e.count_state << " run "
                                << fast.e.run_left << "/" << slow.e.run_left << " string " << fast.e.in_string << "/"
                                << slow.e.in_string << " comment " << fast.e.in_comment << "/" << slow.e.in_comment
                                << " previous " << fast.e.previous_char << "/" << slow.e.previous_char;
  EXPECT_EQ(fast.result, slow.result);
  EXPECT_EQ(fast.out_failed, slow.out_failed);
  EXPECT_EQ(fast.out_err, slow.out_err);
}

// The source in `path` from `st`, in mode `from`, into every target mode.
// With `every_lanes`, the loop runs once with each classifier this
// processor has, else with the one it chooses.
void expect_same_into_every_mode(const ScopedTempDir& dir, const std::string& path, const Start& st,
                                 TranslationMode from, bool every_lanes = false) {
  for (TranslationMode to = 0; to < kModeCount; ++to) {
    SCOPED_TRACE(testing::Message() << "mode " << from << " to " << to);
    const Outcome slow = run(path, dir.file("slow"), st, from, to, false);
    for (BlockLanes lanes : {BlockLanes::bytes, BlockLanes::sse2, BlockLanes::avx2, BlockLanes::avx512}) {
      if (every_lanes ? !has_block_lanes(lanes) : lanes != widest_block_lanes()) continue;
      SCOPED_TRACE(testing::Message() << "lanes " << static_cast<int>(lanes));
      const Outcome fast = run(path, dir.file("fast"), st, from, to, true, lanes);
      expect_same(fast, slow);
    }
  }
}

// Every pair of modes on the source in `path`, from `st`.
void expect_same_for_every_pair(const ScopedTempDir& dir, const std::string& path, const Start& st) {
  for (TranslationMode from = 0; from < kModeCount; ++from) expect_same_into_every_mode(dir, path, st, from);
}

// A start `at` bytes into the file, the buffer filled from 0 as a header
// read leaves it.
Start start_at(std::int64_t at) {
  Start st;
  st.at = at;
  st.d.resume_position = at;
  return st;
}

std::string header_line(TranslationMode mode) { return "%%HP: T(" + std::to_string(mode) + ")A(D)F(.);\r\n"; }

// Texts the fuzzer found, each with its source mode and where it starts
// before the buffer's edge (0: at the start of the file).
TEST(TranscodeSameAsPipe, FoundByFuzzing) {
  using namespace std::string_literals;
  ScopedTempDir dir;
  const struct {
    const char* name;
    TranslationMode from;
    std::int64_t before_edge;
    std::string text;
  } cases[] = {
      // "C$  33 " (two blanks before the count) opens a run that ends with
      // its block: the run's high bytes were copied raw into mode 3.
      {"counted_string_blank_before_count", 0, 0,
       "C$ 5 a\r\nb\"@c \"x\ny\" @ c\r\n C$  33 @\"\377\377\377\377\377\377\377\000\004\"\"\"\377\377"
       "\377\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\001\000\000\"\"\"p\"\"\"%\r\n\000\004\"\"\"\377\377\377\"\""
       "\"\"\"\"\"\"\"\"\"\"\"\"\"\377\377\377\377\377\3772v\006\353\377\367\377\377\377\377\377\377\377"
       "\377\377\377\377\377\377\377\377\377,,,,,\377\377\377\377\377\377\377\377\377\377\377\377\377"
       "\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\\\r\n"s},
      // A mode 3 text over the buffer's edge: behind it a "C$ 3 " run ends
      // with a block and its 197 went out raw.
      {"mode3_over_buffer_edge", 3, 7,
       "\\-> @\000\000\000 \\16D \\2-~ @ \nC$ 3 x\r\305y\nC$ 3 x\r\305y\nC$ 3 x\r\305\r\001\001\n\\15D "
       "\\ @ \nC$ 3 x\023\305y\nC$ 3 x\r\305y\nC$ 3 x\r\305y\nC$ 3 \305y\nC$ 3 x\r\305\r\001\001\n\\15D "
       "\\255 \r25> @ 5D \\2-~ @ \n\000\000\000\000\000\000\000\000\000C$ 3 x\r\305y\nC$ 3 x\r\305y\n\r"
       "\n \\>>\r\001\001\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t at = c.before_edge == 0 ? 0 : static_cast<std::int64_t>(kStreamBufferSize) - c.before_edge;
    test::write_file(dir.file("in"), std::string(static_cast<std::size_t>(at), 'x') + c.text);
    expect_same_into_every_mode(dir, dir.file("in"), start_at(at), c.from);
  }
}

// A counted string's run ending at every byte around the ends of the first
// blocks, holding bytes that the target writes otherwise (a backslash, high
// codes) and none that end a line: a run that ended with its block was
// copied as it stood.
TEST(TranscodeSameAsPipe, CountedRunEndingAroundBlockEnds) {
  ScopedTempDir dir;
  Rng r(13);
  const std::string tail = plain_run(r, 200);
  const std::string head = header_line(1);
  for (const char* counted : {"C$ 4 \\\377\253\\", "C$  4 \\\377\253\\", "C$ 12 ab\\\200cdefgh\377"}) {
    for (std::size_t shift = 40; shift < 140; ++shift) {
      SCOPED_TRACE(testing::Message() << counted << " at " << shift);
      test::write_file(dir.file("in"), head + std::string(shift, 'q') + counted + tail);
      expect_same_for_every_pair(dir, dir.file("in"), start_at(static_cast<std::int64_t>(head.size())));
    }
  }
}

// Characters of more than one byte and counts cut by the end of a block at
// each of their bytes, in code, in a string and in a comment, with every
// classifier: escapes that are read, one that is not, those that stand for
// syntax (each of the five), a count, a CR LF in a string.
TEST(TranscodeSameAsPipe, PiecesCutByBlockEnds) {
  ScopedTempDir dir;
  const std::string head = header_line(3);
  // Blocks of escapes alone are read at once, those with a count are not.
  for (const char* pieces :
       {R"(\<< \<<\->\123\\\\Ga\GS \Zq\034x\2555 )", R"(\<< \064\->"C\036 3 \013 \<<\010)", "\\<<C$ 12 abcdefghijkl"}) {
    for (const char* frame : {"%s ", "\"%s\r\n%s\" ", "@ %s\n"}) {
      for (std::size_t shift = 50; shift < 130; ++shift) {
        SCOPED_TRACE(testing::Message() << pieces << " in " << frame << " at " << shift);
        std::string body(shift, 'q');
        for (const char* f = frame; *f != 0; ++f) {
          if (*f == '%' && f[1] == 's') {
            body += pieces;
            ++f;
          } else {
            body += *f;
          }
        }
        test::write_file(dir.file("in"), head + body + body);
        for (TranslationMode from = 0; from < kModeCount; ++from) {
          expect_same_into_every_mode(dir, dir.file("in"), start_at(static_cast<std::int64_t>(head.size())), from,
                                      true);
        }
      }
    }
  }
}

// Long plain stretches between dense ones over a buffer and a half, so
// that both the bulk copies and the single calls get their turn; every
// field of both states is compared.
TEST(TranscodeSameAsPipe, PlainStretchesBetweenDenseOnes) {
  ScopedTempDir dir;
  const std::string alphabet = std::string("\\\"@$C\r\n 0123456789abxZ<->G") + u8(130) + u8(171) + u8(250);
  Rng r(48);
  std::string text;
  for (std::size_t i = 0; i < 3 * kStreamBufferSize / 2; ++i) {
    const bool plain = (i / 512) % 2 == 0;
    text += plain && r.below(64) != 0 ? 'q' : alphabet[r.below(static_cast<std::uint32_t>(alphabet.size()))];
  }
  test::write_file(dir.file("in"), text);
  for (TranslationMode from = 0; from < kModeCount; ++from) {
    expect_same_into_every_mode(dir, dir.file("in"), Start{}, from, true);
  }
}

// Some 1.4 MiB of text of every flavor, over many buffers, through every
// pair of modes.
TEST(TranscodeSameAsPipe, GeneratedTexts) {
  ScopedTempDir dir;
  const struct {
    Flavor flavor;
    std::size_t size;
    std::uint64_t seed;
  } texts[] = {
      {Flavor::program, 512 * 1024, 1}, {Flavor::program, 200 * 1024, 2}, {Flavor::dense, 200 * 1024, 3},
      {Flavor::escapes, 300 * 1024, 4}, {Flavor::bytes, 100 * 1024, 5},   {Flavor::dense, 70 * 1024, 6},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(testing::Message() << "text " << t.seed);
    Rng r(t.seed);
    test::write_file(dir.file("in"), make_text(r, t.flavor, t.size));
    expect_same_for_every_pair(dir, dir.file("in"), Start{});
  }
}

// Every special piece, and pairs of them, ending at every distance from the
// end of the first buffer: escapes, CR LF and counts cut by the refill.
TEST(TranscodeSameAsPipe, PiecesOverTheBufferEdge) {
  ScopedTempDir dir;
  const std::int64_t edge = static_cast<std::int64_t>(kStreamBufferSize);
  const auto& sp = specials();
  Rng r(7);
  std::string pieces;
  for (std::size_t i = 0; i < sp.size(); ++i) {
    // A piece in a string, in a comment, in a counted string, in code.
    static const char* const before[] = {"\"", "@", "C$ 30 ", ""};
    pieces = before[i % 4] + sp[i] + sp[r.below(static_cast<std::uint32_t>(sp.size()))];
    for (int back = 1; back <= 6; ++back) {
      SCOPED_TRACE(testing::Message() << "piece " << i << " ending " << back << " before the edge");
      const std::int64_t at = edge - static_cast<std::int64_t>(pieces.size()) + back - 4;
      const std::string text = std::string(static_cast<std::size_t>(at), 'x') + pieces + plain_run(r, 40) +
                               sp[r.below(static_cast<std::uint32_t>(sp.size()))];
      test::write_file(dir.file("in"), text);
      Start st;
      st.at = at;
      st.d.resume_position = at;
      expect_same_for_every_pair(dir, dir.file("in"), st);
    }
  }
}

// A short piece at every spot of the last few hundred bytes before the end
// of the first buffer, in a string, a comment, code and a counted string:
// whatever comes just before the buffer's end is done one byte at a time,
// and a piece there may fall on the last byte handled many at a time.
TEST(TranscodeSameAsPipe, PiecesAtEverySpotBeforeTheBufferEnd) {
  ScopedTempDir dir;
  const std::int64_t at = static_cast<std::int64_t>(kStreamBufferSize) - 300;
  static const char* const opens[] = {"\"", "@", "", "C$ 250 "};
  static const char* const pieces[] = {"\r\n", "\\\\\\->\\228", "C$ 3 a\r\nb", "\r\r\n\n"};
  Rng r(11);
  // The text runs on past the buffer's end.
  const std::string tail = plain_run(r, 400);
  // Around the edges of the 64-byte blocks from the start, and over the
  // last bytes before the buffer's end that are left to single steps.
  std::vector<std::size_t> shifts;
  for (const std::size_t edge : {64u, 128u, 192u}) {
    for (std::size_t shift = edge - 8; shift < edge + 8; ++shift) shifts.push_back(shift);
  }
  for (std::size_t shift = 200; shift < 230; ++shift) shifts.push_back(shift);
  for (const char* open : opens) {
    for (const char* piece : pieces) {
      for (const std::size_t shift : shifts) {
        SCOPED_TRACE(testing::Message() << "after \"" << open << "\", piece " << piece << " at " << shift);
        const std::string text = std::string(open) + std::string(shift, 'q') + piece + tail;
        test::write_file(dir.file("in"), std::string(static_cast<std::size_t>(at), 'x') + text);
        Start st;
        st.at = at;
        st.d.resume_position = at;
        expect_same_for_every_pair(dir, dir.file("in"), st);
      }
    }
  }
}

// A text of `pieces` pieces, dense in what the two sides react to: counted
// strings with one or two blanks before the count, quotes, "@", line ends,
// single and double backslashes, escapes, control and high bytes, and runs
// of one byte.
std::string dense_pieces(Rng& r, std::uint32_t pieces) {
  static const char* const words[] = {"C$ 0 ", "C$ 5 ", "C$ 12 ", "C$  33 ", "\"",    "@",    "\r\n",  "\n",
                                      "\\",    "\\\\",  "\\<<",   "\\GS",    "\\255", "\\->", "\\034", "C"};
  static const char run_bytes[] = {'x', ' ', '"', '\\', '@', '\n', '\r', '$', 'C', '\377', '\305', '\001'};
  std::string s;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const std::uint32_t k = r.below(100);
    if (k < 55) {
      s += words[r.below(std::size(words))];
    } else if (k < 65) {
      s += u8(static_cast<int>(r.below(32)));
    } else if (k < 77) {
      s += u8(128 + static_cast<int>(r.below(128)));
    } else if (k < 87) {
      s += std::string(1 + r.below(40), run_bytes[r.below(sizeof run_bytes)]);
    } else {
      s += plain_run(r, 1 + r.below(12));
    }
  }
  return s;
}

// Sixty dense texts of 50 to 1,500 pieces, each behind the header of every
// source mode and into every target mode, once from the start of the file
// and once with the buffer's edge somewhere inside the text.
TEST(TranscodeSameAsPipe, DenseTextsBehindEveryHeader) {
  ScopedTempDir dir;
  Rng r(12);
  for (int t = 0; t < 60; ++t) {
    const std::string text = dense_pieces(r, 50 + r.below(1451));
    for (TranslationMode from = 0; from < kModeCount; ++from) {
      const std::string head = header_line(from);
      const std::size_t inside = r.below(static_cast<std::uint32_t>(text.size()));
      for (const std::size_t pad : {std::size_t{0}, kStreamBufferSize - head.size() - inside}) {
        SCOPED_TRACE(testing::Message() << "text " << t << (pad == 0 ? "" : " over the edge at ") << inside);
        test::write_file(dir.file("in"), std::string(pad, 'x') + head + text);
        expect_same_into_every_mode(dir, dir.file("in"), start_at(static_cast<std::int64_t>(pad + head.size())), from,
                                    true);
      }
    }
  }
}

// The same into the UTF-8 form, with every classifier, from the start of
// the file and over the buffer's edge; the encoder's state stays as it was.
TEST(TranscodeSameAsPipe, DenseTextsIntoUtf8) {
  ScopedTempDir dir;
  Rng r(25);
  for (int t = 0; t < 40; ++t) {
    std::string text = dense_pieces(r, 50 + r.below(1451));
    // The two codes below 128 that UTF-8 writes otherwise.
    text.insert(r.below(static_cast<std::uint32_t>(text.size())), 1, '\x1f');
    text.insert(r.below(static_cast<std::uint32_t>(text.size())), 1, '\x7f');
    for (TranslationMode from = 0; from <= 3; ++from) {
      const std::string head = header_line(from);
      const std::size_t inside = r.below(static_cast<std::uint32_t>(text.size()));
      for (const std::size_t pad : {std::size_t{0}, kStreamBufferSize - head.size() - inside}) {
        SCOPED_TRACE(testing::Message() << "text " << t << " mode " << from << (pad == 0 ? "" : " over the edge at ")
                                        << inside);
        test::write_file(dir.file("in"), std::string(pad, 'x') + head + text);
        Start st = start_at(static_cast<std::int64_t>(pad + head.size()));
        st.e.in_string = true;  // not the decoder's: it must come back as it went in
        const Outcome slow = run(dir.file("in"), dir.file("slow"), st, from, 0, false, BlockLanes::bytes,
                                 Forms::into_utf8);
        for (BlockLanes lanes : {BlockLanes::bytes, BlockLanes::sse2, BlockLanes::avx2, BlockLanes::avx512}) {
          if (!has_block_lanes(lanes)) continue;
          SCOPED_TRACE(testing::Message() << "lanes " << static_cast<int>(lanes));
          expect_same(run(dir.file("in"), dir.file("fast"), st, from, 0, true, lanes, Forms::into_utf8), slow);
        }
      }
    }
  }
}

// Dense texts in UTF-8 form, read in every mode into every mode, over the
// buffer's edge: with x and a combining macron (whole, or cut by the edge
// or the end), characters the calculator lacks, and bytes that are no
// UTF-8.
TEST(TranscodeSameAsPipe, DenseUtf8TextsIntoEveryMode) {
  ScopedTempDir dir;
  Rng r(26);
  // Variants that read as a code, then what the calculator lacks or is no UTF-8.
  static const char* const odd[] = {"x\xcc\x84", "x",        "\xe2\x82\xac", "\xe2\x88\x86",     "\xce\xbc",
                                    "\xc2\x80",  "\xcc\x84", "\xed\x9f\xbf", "\xf0\x9f\x98\x80", "\xff",
                                    "\xc3",      "\xe2\x82", "\xed\xa0\x80", "\xe0\x9f\xbf",     "\xc1\xbf"};
  for (int t = 0; t < 40; ++t) {
    std::string text;
    for (const char ch : dense_pieces(r, 50 + r.below(1451))) {
      const EscapeText& u = kUtf8Text[static_cast<unsigned char>(ch)];
      text.append(u.text, u.len);
      if (r.chance(3)) text += odd[r.below(t % 4 == 0 ? 15 : 6)];
    }
    if (r.chance(30)) text += 'x';
    for (TranslationMode from = 0; from <= 3; ++from) {
      const std::size_t inside = r.below(static_cast<std::uint32_t>(text.size()));
      for (const std::size_t pad : {std::size_t{0}, kStreamBufferSize - inside}) {
        SCOPED_TRACE(testing::Message() << "text " << t << " mode " << from << (pad == 0 ? "" : " over the edge at ")
                                        << inside);
        test::write_file(dir.file("in"), std::string(pad, 'x') + text);
        const Start st = start_at(static_cast<std::int64_t>(pad));
        for (TranslationMode to = 0; to <= 3; ++to) {
          const Outcome slow = run(dir.file("in"), dir.file("slow"), st, from, to, false, BlockLanes::bytes,
                                   Forms::from_utf8);
          for (BlockLanes lanes : {BlockLanes::bytes, BlockLanes::avx512}) {
            if (!has_block_lanes(lanes)) continue;
            SCOPED_TRACE(testing::Message() << "into " << to << " lanes " << static_cast<int>(lanes));
            expect_same(run(dir.file("in"), dir.file("fast"), st, from, to, true, lanes, Forms::from_utf8), slow);
          }
        }
      }
    }
  }
}

// A dense text cut at every length, the last byte near the end of the file
// and near the end of the first buffer.
TEST(TranscodeSameAsPipe, CutAtEveryLength) {
  ScopedTempDir dir;
  Rng r(8);
  const std::string text = make_text(r, Flavor::dense, 400);
  const std::int64_t near_edge = static_cast<std::int64_t>(kStreamBufferSize) - 200;
  for (const std::int64_t at : {std::int64_t{0}, near_edge}) {
    for (std::size_t len = 0; len <= text.size(); len += (at == 0 ? 1 : 3)) {
      SCOPED_TRACE(testing::Message() << "start " << at << " length " << len);
      test::write_file(dir.file("in"), std::string(static_cast<std::size_t>(at), 'x') + text.substr(0, len));
      Start st;
      st.at = at;
      st.d.resume_position = at;
      expect_same_for_every_pair(dir, dir.file("in"), st);
    }
  }
}

// From states part way through a text, the two sides agreeing or not, with
// a forced escape pending, and with a source that was moved (the decoder
// starts afresh).
TEST(TranscodeSameAsPipe, StartingStates) {
  ScopedTempDir dir;
  Rng r(9);
  test::write_file(dir.file("in"), make_text(r, Flavor::program, 3000) + make_text(r, Flavor::dense, 600));
  std::vector<Start> starts;
  const auto both = [&](auto set) {
    Start st;
    set(st.d);
    set(st.e);
    starts.push_back(st);
  };
  both([](auto& s) { s.in_string = true; });
  both([](auto& s) { s.in_comment = true; });
  both([](auto& s) { s.run_left = 5; });
  both([](auto& s) { s.run_left = 100000; });
  both([](auto& s) { s.run_left = -4; });
  both([](auto& s) { s.count_state = -2; });
  both([](auto& s) { s.count_state = 12; });
  both([](auto& s) { s.count_state = -30; });
  both([](auto& s) { s.previous_char = 'C'; });
  both([](auto& s) {
    s.in_string = true;
    s.in_comment = true;
  });
  both([](auto& s) {
    s.in_string = true;
    s.run_left = 3;
  });
  {
    Start st;
    st.e.in_string = true;  // the sides disagree
    starts.push_back(st);
  }
  {
    Start st;
    st.d.run_left = 3;
    st.e.run_left = 4;
    starts.push_back(st);
  }
  {
    Start st;
    st.e.force_escape = 1;
    starts.push_back(st);
  }
  {
    Start st;
    st.d.in_string = true;
    st.d.resume_position = 7;  // not where the source stands: a fresh start
    starts.push_back(st);
  }
  {
    Start st;
    st.d.escaped = true;
    st.e.previous_char = 'C';
    starts.push_back(st);
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "start " << i);
    expect_same_for_every_pair(dir, dir.file("in"), starts[i]);
  }
}

// An output that fails (a full device) or cannot be written at all fails
// the same way; with nothing to write, an unwritable output is not marked.
TEST(TranscodeSameAsPipe, FailingOutputs) {
  ScopedTempDir dir;
  Rng r(10);
  test::write_file(dir.file("text"), make_text(r, Flavor::program, 200 * 1024));
  test::write_file(dir.file("empty"), "");
  struct Result {
    bool failed;
    int err;
  };
  const auto run_into = [&](const char* src, bool full_device, bool by_transcode) {
    auto in = std::make_unique<Stream>();
    auto out = std::make_unique<Stream>();
    EXPECT_EQ(stream_open(*in, dir.file(src).c_str(), OpenMode::read), StreamOpen::opened);
    if (full_device) {
      EXPECT_EQ(stream_open(*out, test::kFullDevice, OpenMode::write), StreamOpen::opened);
    }
    Decoder d;
    Encoder e;
    if (by_transcode) {
      transcode(d, e, *in, *out, 1, 3);
    } else {
      int state = 0;
      for (int ch; (ch = decode_char(d, *in, 1, state)) >= 0;) encode_char(e, ch, *out, 3);
    }
    stream_close(*in);
    if (full_device) stream_close(*out);
    return Result{out->failed, out->err};
  };
  for (const char* src : {"text", "empty"}) {
    for (const bool full_device : {true, false}) {
      if (full_device && test::kFullDevice == nullptr) continue;
      SCOPED_TRACE(testing::Message() << src << (full_device ? " into a full device" : " into no file"));
      const Result slow = run_into(src, full_device, false);
      const Result fast = run_into(src, full_device, true);
      EXPECT_EQ(fast.failed, slow.failed);
      EXPECT_EQ(fast.err, slow.err);
      const bool text = std::string(src) == "text";
      EXPECT_EQ(fast.failed, text);
      EXPECT_EQ(fast.err, text ? (full_device ? ENOSPC : EBADF) : 0);
    }
  }
}

}  // namespace
}  // namespace kestrel
