// Small APP files shared by the APP tests.
#pragma once

#include <string>

namespace kestrel::test::app {

inline const std::string kHead =
    "// HP 48 Program Development Link Application\r\n"
    "//\r\n"
    "/Angle Radians\r\n"
    "/FractionMark ,\r\n"
    "/InstallDir\r\n"
    "/AutoExec\r\n";

// A name that fills the first piece of its line after "/Var ".
inline const std::string kLongVarName(250, 'n');

inline const std::string kEntryA1 = "//\r\n/Var A\r\n<< 1 >>\r\n";
inline const std::string kEntryB = "//\r\n/Var B\r\n\"s\\010t\"\r\n";
inline const std::string kEntryLinked = "//\r\n/Var {C\t D }\r\n/Link c.txt\r\n";
inline const std::string kEntryA2 = "//\r\n/Var A\r\n2";

// Two entries of A, one of B and a linked brace-list entry, ending in Ctrl-Z.
inline const std::string kFile = kHead + kEntryA1 + kEntryB + kEntryLinked + kEntryA2 + "\x1a";

inline const std::string kMalformed = "//\r\n/Var x y\r\n1\r\n";

// 255 bytes that push the rest of their line into a piece of its own.
inline const std::string kFiller(255, 'x');

}  // namespace kestrel::test::app
