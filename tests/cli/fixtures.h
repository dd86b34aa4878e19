// A transfer file shared by the end-to-end tests of the command line.
#pragma once

#include <string>

namespace kestrel::test {

// Mode 1 with a line break inside a string, a comment, codes above 127 in
// code, and a counted string over a line break; and the same in mode 3.
inline const std::string kMode1 =
    "%%HP: T(1)A(R)F(,);\r\n"
    "\xab \"a\\b\r\nc\" @ \x8d @ \xa0 \xff \r\n"
    "C$ 3 x\r\ny \xbb\r\n";
inline const std::string kMode3 =
    "%%HP: T(3)A(R)F(,);\r\n"
    "\\<< \"a\\\\b\r\nc\" @ \\-> @ \\160 \\255 \r\n"
    "C$ 3 x\r\ny \\>>\r\n";

}  // namespace kestrel::test
