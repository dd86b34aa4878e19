// The transfer commands' surface: what is refused before the port is
// opened (message 9 for a wrong word; what is missing, a file that cannot
// be read or one a get would replace, said in English alone), a port that
// cannot be opened (2), and kestrel serving
// a directory to a second kestrel over a pseudo-terminal pair (socat): send,
// directory, get with conversion, the refusals of a received name, finish.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel::test {
namespace {

TEST(Transfer, WordsRefusedBeforeThePortIsOpened) {
  const struct {
    const char* words;
    int code;
    const char* why;
    bool alone = false;  // said in English alone, before the port is looked at
  } cases[] = {
      {"--send --port /dev/null prog.txt /APPDEL:X", 9, "/APPDEL:X: has no meaning for a file"},
      {"--get --port /dev/null PRG /PNAME", 9, "/PNAME: has no meaning"},
      {"--send --port /dev/null prog.txt /SHELL", 9, "/SHELL: has no meaning"},
      {"--send --port /dev/null prog.txt /FROB", 9, "/FROB: no such option"},
      {"--send prog.txt", 9, "--send: wants a port: --port DEV, or KESTREL_PORT", true},
      {"--list", 9, "--list: wants a port", true},
      {"--send --port /dev/null", 9, "--send: names no file to send", true},
      {"--get --port /dev/null", 9, "--get: names no file to ask for", true},
      {"--finish --port /dev/null PRG", 9, "PRG: is one word too many for --finish"},
      {"--list --port /dev/null /T48:3", 9, "/T48:3: converts no file with --list"},
      {"--send --port /dev/null a b --as X", 9, "--as: names the one file --send sends"},
      {"--send --port /dev/null a --check 4", 9, "--check: the block check is 1, 2 or 3"},
      {"--send --port /dev/null a --packet=95", 9, "--packet: a packet is 10 to 94 bytes long"},
      {"--send --port /dev/null a --timeout 0", 9, "--timeout: the timeout is 1 to 94 seconds"},
      {"--send --port /dev/null a --baud 1234", 9, "--baud: no speed a port takes"},
      {"--send --port", 9, "--port: wants a value after it"},
      {"--send --port /dev/null a --frob", 9, "--frob: no such word here"},
      {"--send --port /dev/null a --each", 9, "--each: no such word here"},
      {"--send --port /nonexistent/tty prog.txt", 2, "/nonexistent/tty: No such file or directory"},
      {"--send --port prog.txt prog.txt", 2, "prog.txt: no serial port"},
      // Found out before the port is opened: the port named here is never looked at.
      {"--send --port /nonexistent/tty nosuch", 2, "nosuch: No such file or directory", true},
      {"--send --port /nonexistent/tty .", 2, ".: Is a directory", true},
      {"--get --port /nonexistent/tty prog.txt", 1, "prog.txt: there is a file of that name; --replace", true},
      {"--serve --port /nonexistent/tty --dir nosuch", 2, "nosuch: No such file or directory", true},
      {"--get --port /nonexistent/tty --dir prog.txt PRG", 2, "prog.txt: Not a directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ScopedTempDir dir;
    write_file(dir.path + "/prog.txt", "%%HP: T(3)A(D)F(.);\r\n1\r\n");
    const ShellRun r = sh(std::string("unset KESTREL_PORT; $K ") + c.words, dir.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(std::string("kestrel: ") + c.why), std::string::npos) << r.err;
    // Message 9 names a wrong word; it is not shown for what is missing.
    EXPECT_EQ(r.out.find("Ung") != std::string::npos, c.code == 9 && !c.alone) << r.out;
    if (c.alone) {
      EXPECT_EQ(r.err.find("/nonexistent/tty"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(dir.path + "/prog.txt"), "%%HP: T(3)A(D)F(.);\r\n1\r\n");
  }
}

TEST(Transfer, KestrelServesKestrelOverAPseudoTerminalPair) {
  if (sh("command -v socat", ".").code != 0) GTEST_SKIP() << "socat is not installed";
  ScopedTempDir dir;
  write_file(dir.path + "/prog.u8", "%%HP: T(0)A(D)F(.);\n\xc2\xab 1 \"\xcf\x80\" \xc2\xbb\n");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  write_file(dir.path + "/obj.bin", "HPHP48-R" + all + all);
  write_file(dir.path + "/late", "%%HP: T(3)A(D)F(.);\r\n2\r\n");
  // Each step's exit status on a line of its own, then what the server
  // holds and what came back.
  const ShellRun r = sh(R"(
    top=$PWD
    mkdir calc here
    $K prog.u8 expected /FROMUTF8 /T48:3 >/dev/null
    socat pty,rawer,link=calc.pty pty,rawer,link=pc.pty & socat=$!
    for i in $(seq 50); do [ -e pc.pty ] && break; sleep 0.1; done
    timeout 60 $K --serve --port calc.pty --dir calc /T48:3 2>serve.err & serve=$!
    sleep 0.3
    t() { timeout 60 $K "$@" --port "$top/pc.pty"; echo "$1 $?"; }
    t --send prog.u8 obj.bin /FROMUTF8
    t --send prog.u8 --as .hidden
    printf x >.dot; printf HPHP48-y >two
    t --send .dot two
    t --send nosuch late
    t --list
    (cd here && t --get prog.u8 obj.bin /UTF8)
    (cd here && t --get prog.u8 late)
    (cd here && t --get prog.u8 --replace)
    t --get nosuch
    t --finish
    wait $serve; echo "serve $?"
    kill $socat
    ls -a here calc
  )",
                        dir.path);
  EXPECT_EQ(r.out,
            "--send 0\n"
            "--send 12\n"  // the server refuses the name
            "--send 12\n"  // and the next file goes in a batch of its own
            "--send 2\n"   // one file is not there; the other goes
            "late     24\r\nobj.bin  520\r\nprog.u8  36\r\ntwo      8\r\n"
            "--list 0\n"
            "--get 0\n"
            "--get 1\n"  // a file of that name is there; the other comes
            "--get 0\n"
            "--get 12\n"
            "--finish 0\n"
            "serve 0\n"
            "calc:\n.\n..\nlate\nobj.bin\nprog.u8\ntwo\n\n"
            "here:\n.\n..\nlate\nobj.bin\nprog.u8\n")
      << r.err;
  // Converted to mode 3 on the server's side; the object as it was, both ways.
  EXPECT_EQ(read_file(dir.path + "/calc/prog.u8"), read_file(dir.path + "/expected"));
  EXPECT_EQ(read_file(dir.path + "/calc/obj.bin"), read_file(dir.path + "/obj.bin"));
  EXPECT_EQ(read_file(dir.path + "/here/obj.bin"), read_file(dir.path + "/obj.bin"));
  EXPECT_EQ(read_file(dir.path + "/here/prog.u8"), read_file(dir.path + "/calc/prog.u8"));
  EXPECT_NE(r.err.find("obj.bin: a binary object; saved as it arrived, not converted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kestrel: the calculator refused nosuch: cannot send nosuch"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kestrel: nosuch: No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kestrel: prog.u8: there is a file of that name"), std::string::npos) << r.err;
}

// On a terminal (script(1) makes one) each file has a progress line that
// begins at 0, ends with its whole size standing, and ends before the next
// line: a refusal, or the line Ctrl-C leaves.
TEST(Transfer, ProgressLineOnATerminal) {
  if (sh("command -v socat && command -v script", ".").code != 0) GTEST_SKIP() << "socat or script is missing";
  ScopedTempDir dir;
  std::string big;
  for (int i = 0; big.size() < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  big.resize(20000);
  write_file(dir.path + "/big", big);
  std::string huge;
  while (huge.size() < (8u << 20)) huge += big;
  write_file(dir.path + "/huge", huge);
  const ShellRun r = sh(R"(
    top=$PWD
    mkdir calc here
    socat pty,rawer,link=calc.pty pty,rawer,link=pc.pty & socat=$!
    for i in $(seq 50); do [ -e pc.pty ] && break; sleep 0.1; done
    timeout 60 $K --serve --port calc.pty --dir calc 2>serve.err & serve=$!
    sleep 0.3
    tty() { out=$1; shift; script -qec "timeout 60 $*" "$out" >/dev/null; echo "$?"; }
    tty send.tty $K --send --port pc.pty big
    tty refused.tty $K --send --port pc.pty big --as .x
    (cd here && tty ../get.tty $K --get --port ../pc.pty big)
    tty stopped.tty timeout --preserve-status -s INT 1 $K --send --port pc.pty huge
    timeout 20 $K --finish --port pc.pty; echo "finish $?"
    wait $serve; echo "serve $?"
    kill $socat
  )",
                        dir.path);
  EXPECT_EQ(r.out, "0\n12\n0\n130\nfinish 0\nserve 0\n") << r.err;
  EXPECT_EQ(read_file(dir.path + "/here/big"), big);
  const std::string speed = "(  [0-9]+ bytes/s)?";
  const struct {
    const char* file;
    std::string pattern;
  } cases[] = {
      {"send.tty", "\rbig  0 of 20000 bytes\r[\\s\\S]*\rbig  20000 of 20000 bytes" + speed + "\r\n"},
      {"refused.tty", "\r[.]x  0 of 20000 bytes\r\nkestrel: the calculator refused"},
      {"get.tty", "\rbig  0 bytes\r[\\s\\S]*\rbig  20000 bytes" + speed + "\r\n"},
      {"stopped.tty", "\rhuge  [0-9]+ of 8" + std::string("[0-9]{6}") + " bytes" + speed +
                          "\r\nkestrel: interrupted; the calculator was told to stop\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string tty = read_file(dir.path + "/" + c.file);
    EXPECT_TRUE(std::regex_search(tty, std::regex(c.pattern))) << tty.substr(0, 2000);
  }
}

}  // namespace
}  // namespace kestrel::test
