# The README of the Windows zip, made from README.md at build time: the
# Windows part first (what the zip holds, how to use it), then the rest,
# with CR LF line ends for the editors of that system.
#
#   cmake -DIN=README.md -DOUT=README.txt -P readme_txt.cmake
file(READ ${IN} text)
string(FIND "${text}" "\n## Windows\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${IN} has no Windows part")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${text}" 0 ${start} before)
string(SUBSTRING "${text}" ${start} -1 rest)
# The part ends where the next part of its level begins.
string(FIND "${rest}" "\n## " end)
if(end LESS 0)
  set(windows "${rest}")
  set(after "")
else()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} windows)
  string(SUBSTRING "${rest}" ${end} -1 after)
endif()
string(REGEX REPLACE "^## Windows\n" "# kestrel for Windows\n" windows "${windows}")
set(text "${windows}${before}${after}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
