/*
 * Tests a packet transfer protocol from its parts up to whole exchanges: check characters,
 * packets, data coding and parameters are compared with fixed bytes, then two sessions run against
 * each other over a simulated line. In those runs a is the client and b the server. Roles,
 * settings, files and faults must be set in the Pair before the run, because the run starts the
 * sessions. Results are then read from the session status and from the in-memory files of each
 * side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/encoding.h"
#include "link/packet.h"
#include "link/params.h"
#include "link/session.h"
#include "tests/link/pair.h"

namespace kestrel::link {
namespace {

using test::Faults;
using test::Pair;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BlockCheck, TheThreeTypesOverAKnownText) {
  // Type 1 adds the top two bits of the low byte, 3, to 477 and keeps six bits of 480, which
  // leaves 32; plus 32 that is @. Type 2 splits 477 into 7 and 29, giving ' and =. Type 3 splits
  // the CRC into 4, 6 and 6 bits: 2, 6 and 9.
  const auto text = bytes_of("123456789");
  EXPECT_EQ(block_check(1, text), "@");     // sum 477, folded
  EXPECT_EQ(block_check(2, text), "'=");    // 477 in two 6-bit halves
  EXPECT_EQ(block_check(3, text), "\"&)");  // CRC 0x2189
}

TEST(Packet, BuildsTheFramesOfTheProtocol) {
  // The NAK of packet 0 with a one-byte check: "#" (LEN 3), " " (seq 0).
  EXPECT_EQ(build_packet(Frame{}, 0, 'N', ""), "\x01# N3\r");
  Frame padded;
  padded.npad = 2;
  padded.padc = 0;
  padded.eol = '\n';
  padded.check_type = 3;
  const std::string p = build_packet(padded, 65, 'D', "ab");
  // Two pad bytes and the MARK put LEN at index 3. The length is explicit because the literal
  // begins with NUL bytes.
  EXPECT_EQ(p.substr(0, 3), std::string("\0\0\x01", 3));
  EXPECT_EQ(p[3], static_cast<char>(tochar(7)));  // seq, type, 2 data, 3 check
  EXPECT_EQ(p[4], static_cast<char>(tochar(1)));  // 65 mod 64
  EXPECT_EQ(p.back(), '\n');
}

// One reader lives through the whole line and keeps a partial packet between bytes. Verification
// runs only once a packet is complete, and one that fails is left out, so an empty result means
// nothing was accepted.
std::vector<Packet> read_all(std::string_view line, int check) {
  PacketReader r;
  std::vector<Packet> out;
  RawPacket raw;
  for (char c : line) {
    Packet p;
    if (reader_feed(r, static_cast<std::uint8_t>(c), raw) && verify_packet(raw, check, p)) out.push_back(p);
  }
  return out;
}

TEST(Packet, ReaderSkipsNoiseAndStartsAgainAtAMark) {
  Frame f;
  f.check_type = 2;
  const std::string a = build_packet(f, 5, 'D', "hello");
  const std::string b = build_packet(f, 6, 'Z', "");
  // Noise and a bad LEN before, a packet cut short by the next MARK.
  const std::string line = "xx\r\x01\x7f" + a.substr(0, 4) + a + "\r\n" + b;
  const std::vector<Packet> got = read_all(line, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].seq, 5);
  EXPECT_EQ(got[0].type, 'D');
  EXPECT_EQ(got[0].data, "hello");
  EXPECT_EQ(got[1].type, 'Z');
  // The wrong check type, or one changed byte, and nothing is taken.
  EXPECT_TRUE(read_all(a, 3).empty());
  std::string bad = a;
  // Index 5 is the e of hello, after MARK, LEN, seq, type and h. LEN stays intact, so the packet
  // still completes and the check has to refuse it.
  bad[5] ^= 1;
  EXPECT_TRUE(read_all(bad, 2).empty());
}

TEST(Encoding, PrefixesEveryControlByteAndThePrefixes) {
  struct Case {
    Coding c;
    std::string in;
    std::string out;
  };
  const Coding plain{};
  // The fields are the control, 8-bit and repeat prefixes, with 0 for one not in use; an unused
  // prefix character passes as plain data. With this coding \x81 loses its top bit to the &, and
  // the remaining control byte 1 becomes #A.
  const Coding eight{'#', '&', 0};
  // A repeat count travels plus 32, so ten a's become ~*a. In ~##A the first # is the count 3 and
  // the second is the control prefix.
  const Coding rep{'#', 0, '~'};
  const std::vector<Case> cases = {
      {plain, "\x01", "#A"},
      {plain, "\x7f", "#?"},
      {plain, "\x81", "#\xc1"},
      {plain, "\xff", "#\xbf"},
      {plain, "\xa0\xfe", "\xa0\xfe"},
      {plain, "#&~", "##&~"},
      {plain, "\r\n", "#M#J"},
      {eight, "\x81", "&#A"},
      {eight, "\xe1&", "&a#&"},
      {eight, "\xa3", "&##"},
      {rep, "aaaaaaaaaa", "~*a"},
      {rep, "aaa~", "aaa#~"},  // three bytes are cheaper than a repeat
      {rep, std::string(3, '\x01'), "~##A"},
  };
  for (const Case& k : cases) {
    std::string out;
    EXPECT_EQ(encode_data(k.c, bytes_of(k.in), 0, 90, out), k.in.size());
    EXPECT_EQ(out, k.out) << k.in;
  }
}

TEST(Encoding, EveryByteComesBackUnderEveryCodingAndNoUnitIsSplit) {
  // Every fifth value comes seven times in a row, long enough for a repeat, and the others once,
  // so repeats and single bytes mix.
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all.append(static_cast<std::size_t>(1 + (b % 5 == 0 ? 6 : 0)), static_cast<char>(b));
  for (const Coding& c : {Coding{}, Coding{'#', '&', 0}, Coding{'#', 0, '~'}, Coding{'#', '&', '~'}}) {
    // Five is the longest unit: repeat prefix, count, 8-bit prefix, control prefix and the byte.
    // With less room such a unit would never fit and pos would stand still.
    for (std::size_t room : {5u, 6u, 37u, 89u}) {
      std::string back;
      std::size_t pos = 0;
      while (pos < all.size()) {
        std::string field;
        const std::size_t next = encode_data(c, bytes_of(all), pos, room, field);
        ASSERT_GT(next, pos) << "room " << room;  // a repeat of a prefixed 8-bit byte takes five
        EXPECT_LE(field.size(), room);
        // Each field is decoded by itself, which works only if no prefix is parted from its byte.
        ASSERT_TRUE(decode_data(c, field, back));
        pos = next;
      }
      EXPECT_EQ(back, all) << "room " << room;
    }
  }
}

TEST(Params, FieldsTheirDefaultsAndWhatBothAgree) {
  Params p;
  p.maxl = 90;
  p.time = 7;
  p.npad = 1;
  p.padc = 0;
  p.eol = '\n';
  p.qbin = '&';
  p.chkt = 3;
  p.rept = '~';
  // Numbers travel plus 32: 90 is z, 7 is ' and the line feed, 10, is *. The pad character has bit
  // 64 flipped instead, so 0 becomes @. Prefixes and the check type stand as themselves.
  EXPECT_EQ(encode_params(p), std::string("z'!@*#&3~"));
  const Params back = decode_params(encode_params(p));
  EXPECT_EQ(back.maxl, 90);
  EXPECT_EQ(back.time, 7);
  EXPECT_EQ(back.eol, '\n');
  EXPECT_EQ(back.chkt, 3);
  // A peer that sends only MAXL: the rest take their defaults.
  const Params short_one = decode_params("^");
  EXPECT_EQ(short_one.maxl, 62);
  EXPECT_EQ(short_one.time, 5);
  EXPECT_EQ(short_one.eol, '\r');
  EXPECT_EQ(short_one.qctl, '#');
  EXPECT_EQ(short_one.chkt, 1);
  Params own;
  own.chkt = 3;
  // Y offers 8-bit prefixing without asking for it: the & from the peer turns it on, and with no
  // request it stays off.
  own.qbin = 'Y';
  own.rept = '~';
  const Agreed a = agree(own, back);
  EXPECT_EQ(a.chkt, 3);
  EXPECT_EQ(a.qbin, '&');
  EXPECT_EQ(a.rept, '~');
  EXPECT_EQ(a.send_maxl, 90);
  const Agreed b = agree(own, short_one);
  EXPECT_EQ(b.chkt, 1);  // they differ: type 1
  EXPECT_EQ(b.qbin, 0);  // nobody asked
  EXPECT_EQ(b.rept, 0);  // only one side offered
}

// ---- whole transfers, engine against engine ----

std::string every_byte(std::size_t copies) {
  std::string s;
  for (std::size_t i = 0; i < copies; ++i)
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

std::string large_file() {
  // The fixed seed makes each call build the same bytes. About one draw in eight is a run of 0 to
  // 199 bytes, so the size ends between 204800 and 204998.
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < 200 * 1024) {
    // Runs among random bytes, so that repeats are used too.
    const char c = static_cast<char>(rng() & 255);
    s.append((rng() % 8 == 0) ? rng() % 200 : 1, c);
  }
  return s;
}

struct Kind {
  const char* name;
  std::string bytes;
};

// Tests pick entries by position (1 is ALLBYTES, 2 is OBJ, 4 is BIG), so the order must hold. The
// list is built once, and references to its entries stay valid.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"PRG.TXT", "%%HP: T(3)A(D)F(.);\r\n\\<< \\-> x \\<< x SQ \"x\\178 =\r\n\" SWAP + \\>> \\>>\r\n"},
      {"ALLBYTES", every_byte(4)},
      {"OBJ", "HPHP48-R" + every_byte(2)},
      {"EMPTY", ""},
      {"BIG", large_file()},
  };
  return k;
}

enum class Way { send, get };

// Sends `file` from a to a server b, or gets it from b, and gives the
// received copy.
void transfer(Pair& p, Way way, const Kind& file) {
  if (way == Way::send) {
    p.a.session.role = Role::send;
    p.a.files.batch = {{file.name, file.bytes}};
  } else {
    p.a.session.role = Role::get;
    p.a.session.request = file.name;
    p.b.files.dir[file.name] = file.bytes;
  }
  p.b.session.role = Role::serve;
  // A fatal failure here leaves only this helper and the caller goes on, so callers check the
  // status themselves.
  ASSERT_TRUE(test::run(p));
}

// Looks among the completed files of the receiving side. Null means the file never arrived, while
// an empty file gives a pointer to an empty string. The pointer leads into p and must not outlive
// it.
const std::string* received(Pair& p, Way way, const char* name) {
  const auto& kept = way == Way::send ? p.b.files.kept : p.a.files.kept;
  const auto it = kept.find(name);
  return it == kept.end() ? nullptr : &it->second;
}

TEST(Transfer, EveryKindEveryCheckTwoLengthsBothWays) {
  for (Way way : {Way::send, Way::get}) {
    for (int check : {1, 2, 3}) {
      for (int packet : {94, 40}) {
        for (const Kind& k : kinds()) {
          SCOPED_TRACE(testing::Message() << (way == Way::send ? "send " : "get ") << k.name << " check " << check
                                          << " packet " << packet);
          Pair p;
          p.a.session.settings.check = check;
          p.b.session.settings.check = check;
          p.a.session.settings.packet = packet;
          p.b.session.settings.packet = packet;
          transfer(p, way, k);
          EXPECT_EQ(p.a.session.status, Status::done) << p.a.session.message;
          const std::string* got = received(p, way, k.name);
          ASSERT_NE(got, nullptr);
          EXPECT_TRUE(*got == k.bytes);
          // longest_len is the largest LEN a side received, so each limit tests what the other
          // side sent.
          EXPECT_LE(p.a.longest_len, packet);
          EXPECT_LE(p.b.longest_len, packet);
          EXPECT_EQ(p.a.files.last_done, k.bytes.size());  // the progress of the last packet
        }
      }
    }
  }
}

TEST(Transfer, ANoisyLineStillDeliversEveryByte) {
  Faults noise;
  noise.corrupt = 1.0 / 2000;
  noise.drop = 1.0 / 5000;
  noise.doubled = 1.0 / 5000;
  noise.repeat_packet = 1.0 / 50;
  Faults harsh = noise;
  // One packet and its answer in six spoilt: ten tries in a row still
  // almost never all fail.
  harsh.corrupt = 1.0 / 1000;
  // Together with the corruption rate this gives about 0.002 faults per byte, so a packet of 90
  // bytes is spoilt about once in six.
  harsh.drop = 1.0 / 2000;
  harsh.doubled = 1.0 / 2000;
  harsh.repeat_packet = 1.0 / 10;
  for (Way way : {Way::send, Way::get}) {
    // Type 1 is left out: its single character has 64 values, so about one spoilt packet in 64
    // would pass the check.
    for (int check : {2, 3}) {
      for (const Faults& f : {noise, harsh}) {
        for (const Kind& k : {kinds()[1], kinds()[4]}) {
          SCOPED_TRACE(testing::Message() << (way == Way::send ? "send " : "get ") << k.name << " check " << check
                                          << " corrupt " << f.corrupt);
          Pair p;
          p.faults = f;
          p.a.session.settings.check = check;
          p.b.session.settings.check = check;
          transfer(p, way, k);
          EXPECT_EQ(p.a.session.status, Status::done) << p.a.session.message;
          const std::string* got = received(p, way, k.name);
          ASSERT_NE(got, nullptr);
          EXPECT_TRUE(*got == k.bytes);
        }
      }
    }
  }
}

TEST(Transfer, SidesThatAskForDifferentThingsMeetOnWhatBothDo) {
  // b asks for 8-bit prefixing, a short packet, no repeats and check 2; a
  // asks for check 3: they use type 1, the prefix and b's length.
  for (Way way : {Way::send, Way::get}) {
    Pair p;
    p.b.session.settings.qbin = '&';
    p.b.session.settings.packet = 30;
    p.b.session.settings.rept = ' ';
    p.b.session.settings.check = 2;
    transfer(p, way, kinds()[2]);
    EXPECT_EQ(p.a.session.status, Status::done) << p.a.session.message;
    EXPECT_EQ(p.a.session.agreed.chkt, 1);
    EXPECT_EQ(p.a.session.agreed.qbin, '&');
    EXPECT_EQ(p.a.session.agreed.rept, 0);
    EXPECT_LE(p.b.longest_len, 30);
    const std::string* got = received(p, way, "OBJ");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(*got == kinds()[2].bytes);
  }
}

TEST(Transfer, ABatchGoesInOneExchange) {
  Pair p;
  p.a.session.role = Role::send;
  p.b.session.role = Role::serve;
  for (const Kind& k : kinds()) p.a.files.batch.emplace_back(k.name, k.bytes);
  ASSERT_TRUE(test::run(p));
  EXPECT_EQ(p.a.session.status, Status::done);
  // The count must be checked first: below, operator[] creates an empty entry for a missing name,
  // and a lost EMPTY would then compare equal.
  ASSERT_EQ(p.b.files.kept.size(), kinds().size());
  for (const Kind& k : kinds()) EXPECT_TRUE(p.b.files.kept[k.name] == k.bytes) << k.name;
}

// ---- server commands and failures ----

TEST(Server, FinishByeAndTheDirectory) {
  for (Role role : {Role::finish, Role::bye}) {
    Pair p;
    p.a.session.role = role;
    p.b.session.role = Role::serve;
    ASSERT_TRUE(test::run(p));
    EXPECT_EQ(p.a.session.status, Status::done);
    EXPECT_EQ(p.b.session.status, Status::done);  // the server run ends
  }
  Pair p;
  p.a.session.role = Role::list;
  p.b.session.role = Role::serve;
  p.b.files.dir = {{"A", "12"}, {"B", std::string(300, 'x')}};
  ASSERT_TRUE(test::run(p));
  EXPECT_EQ(p.a.session.status, Status::done);
  // The names come from a sorted map, each with its size in bytes. The listing arrives as text, so
  // it is collected here and not kept as a file.
  EXPECT_EQ(p.a.files.text, "A 2\r\nB 300\r\n");
  EXPECT_TRUE(p.a.files.kept.empty());
  EXPECT_EQ(p.b.session.status, Status::running);  // still serving
}

TEST(Failure, TheRetriesRunOutOnASilentLine) {
  for (Role role : {Role::send, Role::get, Role::finish}) {
    Pair p;
    p.faults.silent = true;
    p.a.session.role = role;
    p.a.session.request = "X";
    p.a.files.batch = {{"X", "x"}};
    p.b.session.role = Role::serve;
    ASSERT_TRUE(test::run(p));
    EXPECT_EQ(p.a.session.status, Status::no_answer);
    // Writes are counted before the silent line discards them, so this is the number of tries.
    EXPECT_EQ(p.a_writes, 10);
    EXPECT_EQ(p.clock, 50000u);  // ten tries, five seconds each
  }
}

TEST(Failure, ThePeersErrorPacketEndsTheExchangeWithItsText) {
  // A name the server does not have.
  Pair get;
  get.a.session.role = Role::get;
  get.a.session.request = "NOPE";
  get.b.session.role = Role::serve;
  ASSERT_TRUE(test::run(get));
  EXPECT_EQ(get.a.session.status, Status::refused);
  EXPECT_EQ(get.a.session.message, "no such file");
  // A file the receiver refuses, and one it cannot write: nothing is kept.
  for (bool full : {false, true}) {
    Pair p;
    p.a.session.role = Role::send;
    p.a.files.batch = {{"BIG", kinds()[4].bytes}};
    p.b.session.role = Role::serve;
    if (full) {
      p.b.files.fail_write_after = 5000;
    } else {
      p.b.files.refuse = "BIG";
    }
    ASSERT_TRUE(test::run(p));
    EXPECT_EQ(p.a.session.status, Status::refused);
    EXPECT_EQ(p.a.session.message, full ? "disk full" : "refused BIG");
    EXPECT_TRUE(p.b.files.kept.empty());
    // A full disk fails after the file was opened, so the partial file is closed as incomplete and
    // listed here. A refused file was never opened, so there is nothing to discard.
    EXPECT_EQ(p.b.files.discarded.size(), full ? 1u : 0u);
    EXPECT_EQ(p.b.session.status, Status::running);  // the server goes on
  }
}

TEST(Failure, AnInterruptTellsThePeerAndLeavesNoFileAndTheServerAnswersNext) {
  for (Way way : {Way::send, Way::get}) {
    Pair p;
    // BIG needs far more than 20 packets, so the abort falls in the middle of the file.
    p.abort_after = 20;
    transfer(p, way, kinds()[4]);
    EXPECT_EQ(p.a.session.status, Status::interrupted);
    EXPECT_TRUE(p.a.files.kept.empty());
    EXPECT_TRUE(p.b.files.kept.empty() || way == Way::get);
    const test::MemFiles& receiver = way == Way::send ? p.b.files : p.a.files;
    EXPECT_EQ(receiver.discarded, std::vector<std::string>{"BIG"});
    // The same server, the next request: answered.
    p.abort_after = -1;
    // The write count of a is not reset and already stands at the old limit, so the abort had to
    // be switched off or it would strike again at once. Only a gets a new session; run joins its
    // line and files again.
    p.a.session = Session{};
    p.a.session.role = Role::get;
    p.a.session.request = "BIG";
    p.b.files.dir["BIG"] = "after";
    // b is not started a second time: it has to be back waiting for requests after the abort.
    ASSERT_TRUE(test::run(p, false));
    EXPECT_EQ(p.a.session.status, Status::done) << p.a.session.message;
    EXPECT_EQ(p.a.files.kept["BIG"], "after");
  }
}

}  // namespace
}  // namespace kestrel::link
