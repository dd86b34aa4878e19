#include "app/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using namespace test::app;
using test::StreamPair;

// The listing in one line: "APP" or "no APP", the angle and fraction mark
// in brackets, then each variable as "name:bytes" or "name>link".
std::string shown(const AppListing& a) {
  std::string s = a.is_app ? "APP" : "no APP";
  s.append(" [").append(a.angle).append("|").append(a.fraction_mark).append("]");
  for (const ListedVariable& v : a.variables) {
    s.append(" ").append(v.name);
    s.append(v.linked ? ">" : ":").append(v.linked ? v.link : std::to_string(v.body));
  }
  return s;
}

TEST(ListVariables, EntriesAsTheFileHoldsThem) {
  const struct {
    const char* what;
    std::string file;
    std::string listing;
  } cases[] = {
      {"every kind of entry, a final Ctrl-Z", kFile, "APP [Radians|,] A:9 B:10 {C\t D }>c.txt A:1"},
      {"a transfer file", "%%HP: T(3)A(D)F(.);\r\n1\r\n", "no APP [|]"},
      {"a head block alone", kHead, "APP [Radians|,]"},
      {"a \"/Var \" line without a head block", "1\r\n/VAR x\r\n2", "APP [|] x:1"},
      {"\"/Var\" with a tab is no entry", "1\r\n/Var\tx\r\n", "no APP [|]"},
      // The layout has one "/Link " line, right after the "/Var " line.
      {"a second link line is body", "//\r\n/Var A\r\n/link a\r\n/Link b\r\n", "APP [|] A>a"},
      {"a link line after a body line is body", "//\r\n/Var A\r\n1\r\n/Link a\r\n", "APP [|] A:12"},
      {"a link line after a separator is nobody's", "//\r\n/Var A\r\n//\r\n/Link a\r\n", "APP [|] A:0"},
      {"line ends of LF alone and CRs before LF", "//\n/Var A\r\r\n/Link a\r\r\n//\n/Var B\n1\n", "APP [|] A>a B:2"},
      {"no line end at the end of the file", "//\r\n/Var A", "APP [|] A:0"},
      {"blanks around a name", "//\r\n/Var  A \t\r\n//\r\n/Var { B  C }\r\n", "APP [|] A:0 { B  C }:0"},
      {"a line that is no name", "//\r\n/Var A B\r\n", "APP [|] A B:0"},
      // The rest of a long "/Var " line is the first body bytes, never a directive.
      {"a name longer than a line piece", "//\r\n/Var " + kLongVarName + "xy/Link a\r\n",
       "APP [|] " + kLongVarName + ":11"},
      {"settings of the head block only, the last one",
       "/Angle Grads\r\n/Angle Degrees\r\n//\r\n/Var A\r\n/Angle Radians\r\n", "APP [Degrees|] A:16"},
      {"a Ctrl-Z after the last body's separator stays out of it", "//\r\n/Var A\r\n12\r\n//\x1a", "APP [|] A:4"},
  };
  for (const auto& c : cases) {
    StreamPair sp;
    sp.set_input(c.file);
    EXPECT_EQ(shown(list_variables(*sp.in)), c.listing) << c.what;
  }
}

}  // namespace
}  // namespace kestrel
