// Sample files for the fault runs: a transfer file, an APP file and an HP 28
// capture, small for the truncation sweeps and grown past the stream buffer
// for the fault loop, so that reads and writes happen more than once.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrel::test::samples {

// Mode 1: strings with line breaks, codes from 128 up, a comment, a counted
// string and a backslash.
inline const std::string kTransferHeader = "%%HP: T(1)A(R)F(,);\r\n";
inline const std::string kTransferBody =
    "\xab \x8d x\r\n"
    "  \xab x SQ \"x\xb2 =\r\n\" SWAP + \xbb\r\n"
    "\xbb\r\n"
    "@ squares \x80 @ C$ 5 ab\r\ncd \"a\\b\" \xff\r\n";
inline const std::string kTransfer = kTransferHeader + kTransferBody;

inline const std::string kAppHead =
    "// HP 48 Program Development Link Application\r\n"
    "//\r\n"
    "/Angle Radians\r\n"
    "/FractionMark ,\r\n"
    "/InstallDir\r\n"
    "/AutoExec\r\n";
inline std::string app_entry(const std::string& name, const std::string& body) {
  return "//\r\n/Var " + name + "\r\n" + body;
}
inline const std::string kAppBodyA = "\\<< \\-> x \"x\\178 =\r\n\" @ c @ \\\\ \\>>\r\n";
// A twice, B, and a linked entry, ending in Ctrl-Z.
inline const std::string kApp = kAppHead + app_entry("A", kAppBodyA) + app_entry("B", "\"s\\010t\"\r\n") +
                                "//\r\n/Var {C D}\r\n/Link c.txt\r\n" + app_entry("A", "2\r\n") + "\x1a";

// Name line, then code with line ends as LF and byte 4, HP 28 codes, a
// string wrapped after 24 characters and dropped printer sequences.
inline const std::string kCaptureName = "PROG.TXT";
// clang-format off
inline const std::string kCaptureBody =
    "1 2 +\x04\x80\xa0\x82\x83\x92\\\n"
    "\"" + std::string(23, 'x') + "\ny\nz\"\n"
    "a\x1b\xa7" "b\x1b\xff" "c\n";
// clang-format on
inline const std::string kCapture = kCaptureName + "\n" + kCaptureBody;

// A program as an editor writes it: UTF-8, with a byte-order mark, and a
// typographic quote in a comment.
inline const std::string kUtf8Header = "\xef\xbb\xbf%%HP: T(0)A(R)F(,);\r\n";
inline const std::string kUtf8Body =
    "\xc2\xab \xe2\x86\x92 x\r\n"
    "  \"x\xc2\xb2 =\r\n\" @ \xe2\x80\x9c"
    "c\xe2\x80\x9d @ \xc2\xbb\r\n";
inline const std::string kUtf8 = kUtf8Header + kUtf8Body;

// The same, grown to about `size` bytes.
inline std::string repeat_to(const std::string& unit, std::size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  return s;
}
inline std::string big_transfer(std::size_t size) { return kTransferHeader + repeat_to(kTransferBody, size); }
inline std::string big_app(std::size_t size) {
  return kAppHead + app_entry("A", repeat_to(kAppBodyA, size)) + app_entry("B", "\"s\\010t\"\r\n") +
         "//\r\n/Var {C D}\r\n/Link c.txt\r\n" + app_entry("A", "2\r\n") + "\x1a";
}
inline std::string big_capture(std::size_t size) { return kCaptureName + "\n" + repeat_to(kCaptureBody, size); }
inline std::string big_utf8(std::size_t size) { return kUtf8Header + repeat_to(kUtf8Body, size); }

// Big enough that source and output are read and written in more than one piece.
inline constexpr std::size_t kFaultSize = 150 * 1024;

// Every job the fault loops run: its words and the files it starts from.
struct FaultJob {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;
};

inline std::vector<FaultJob> fault_jobs() {
  const std::string transfer = big_transfer(kFaultSize);
  const std::string app = big_app(kFaultSize);
  const std::string capture = big_capture(kFaultSize);
  const std::string utf8 = big_utf8(kFaultSize);
  // clang-format off
  return {
      {"in place", {"f.txt", "/T48:3"}, {{"f.txt", transfer}}},
      {"to a new file", {"f.txt", "g.txt", "/T48:3"}, {{"f.txt", transfer}}},
      {"to standard output", {"f.txt", "-", "/T48:3"}, {{"f.txt", transfer}}},
      {"APP to a new file", {"f.txt", "lib.app", "/APP"}, {{"f.txt", transfer}}},
      {"APP merge", {"f.txt", "lib.app", "/APP:NEW", "/MERGE"}, {{"f.txt", transfer}, {"lib.app", app}}},
      {"APP merge over", {"f.txt", "lib.app", "/APP:A", "/MERGE", "/OVER"}, {{"f.txt", transfer}, {"lib.app", app}}},
      {"APP link", {"f.txt", "lib.app", "/APP:L", "/LINK"}, {{"f.txt", transfer}, {"lib.app", app}}},
      {"APPDEL in place", {"lib.app", "/APPDEL:A"}, {{"lib.app", app}}},
      {"EPP3 extraction", {"lib.app", "out.txt", "/EPP3:A"}, {{"lib.app", app}}},
      {"T28 import", {"cap.bin", "out.txt", "/T28:3"}, {{"cap.bin", capture}}},
      {"T28 PNAME", {"cap.bin", "/T28:3", "/PNAME"}, {{"cap.bin", capture}}},
      {"into UTF-8 in place", {"f.txt", "/UTF8"}, {{"f.txt", transfer}}},
      {"from UTF-8 to a new file", {"u.txt", "g.txt", "/FROMUTF8", "/T48:3"}, {{"u.txt", utf8}}},
      {"from UTF-8 into an APP merge", {"u.txt", "lib.app", "/APP:NEW", "/MERGE", "/FROMUTF8"},
       {{"u.txt", utf8}, {"lib.app", app}}},
  };
  // clang-format on
}

}  // namespace kestrel::test::samples
