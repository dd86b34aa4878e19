# A text file of the Windows zip with CR LF line ends, for the editors of
# that system.
#
#   cmake -DIN=LICENSE -DOUT=LICENSE.txt -P crlf.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
