// Sample files for the fault runs: a transfer file, an APP file and an HP 28
// capture, small for the truncation sweeps and grown past the stream buffer
// for the fault loop, so that reads and writes happen more than once.
#pragma once

#include <string>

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
inline const std::string kCaptureBody =
    "1 2 +\x04\x80\xa0\x82\x83\x92\\\n"
    "\"" + std::string(23, 'x') + "\ny\nz\"\n"
    "a\x1b\xa7" "b\x1b\xff" "c\n";
inline const std::string kCapture = kCaptureName + "\n" + kCaptureBody;

// A program as an editor writes it: UTF-8, with a byte-order mark, and a
// typographic quote in a comment.
inline const std::string kUtf8Header = "\xef\xbb\xbf%%HP: T(0)A(R)F(,);\r\n";
inline const std::string kUtf8Body =
    "\xc2\xab \xe2\x86\x92 x\r\n"
    "  \"x\xc2\xb2 =\r\n\" @ \xe2\x80\x9c" "c\xe2\x80\x9d @ \xc2\xbb\r\n";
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

}  // namespace kestrel::test::samples
