#include "app/add.h"

#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/utf8.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

void put_text(Stream& out, const char* text) { stream_write(out, text, std::strlen(text)); }

const char* angle_name(char letter) {
  // clang-format off
  switch (letter) {
    case 'R': case 'r': return "Radians";
    case 'G': case 'g': return "Grads";
    default: return "Degrees";
  }
  // clang-format on
}

}  // namespace

void write_entry_header(Stream& src, Stream& out, const char* var_name, const char* source_word,
                        unsigned char app_flags, const HeaderFields& header) {
  // The header line ends with the first line feed after the ";" that closes
  // its fields; anything behind the ";" on that line goes with it.
  bool closed = false;
  for (;;) {
    int c = stream_get(src);
    if (c < 0) break;
    if (c == ';') closed = true;
    if (c == '\n' && closed) break;
  }
  if ((app_flags & APP_MERGE) == 0) {
    put_text(out, "// HP 48 Program Development Link Application\r\n");
    put_text(out, "//\r\n/Angle ");
    put_text(out, angle_name(header.angle_letter));
    put_text(out, "\r\n/FractionMark ");
    stream_put(out, static_cast<unsigned char>(header.fraction_mark));
    put_text(out, "\r\n/InstallDir\r\n/AutoExec\r\n");
  }
  put_text(out, "//\r\n/Var ");
  put_text(out, var_name);
  put_text(out, "\r\n");
  if ((app_flags & APP_LINK) != 0) {
    put_text(out, "/Link ");
    put_text(out, source_word);
    put_text(out, "\r\n");
    // A linked entry has no body: the body copy meets the end at once. A
    // failure stays on the stream for the copy to meet.
    static_cast<void>(stream_seek_end(src, 0));
  }
}

int write_variable_body(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                        CharForm from_form) {
  int previous = '\n';
  for (;;) {
    int state = 0;
    int c = decode_char(d, src, from, state, from_form);
    if (c == kInvalidSequence) return kInvalidSequence;
    if (c < 0) return 0;
    // A "/" at a line start would read as a directive, and a control
    // character inside a string would break the string's line.
    if ((c == '/' && previous == '\n') || (state == kSyntaxString && c < 32)) e.force_escape = 1;
    encode_char(e, c, out, to);
    previous = c;
  }
}

}  // namespace kestrel
