#include "codec/header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/utf8.h"
#include "platform/stream.h"

namespace kestrel {

namespace {

// Control characters, blanks and line breaks may stand anywhere between the
// parts of a header.
constexpr bool is_filler(int c) { return c >= 0 && c <= ' '; }

int next_non_filler(Stream& src) {
  int c;
  do {
    c = stream_get(src);
  } while (is_filler(c));
  return c;
}

// One field's value into `h`; false for a letter or value no header holds.
bool take_field(int letter, char v, HeaderFields& h) {
  switch (letter) {
    case 'T':
      if (mode_of_digit(v) < 0) return false;
      h.mode_digit = v;
      h.mode_given = true;
      return true;
    case 'A':
      if (v != 'R' && v != 'D' && v != 'G') return false;
      h.angle_letter = v;
      return true;
    case 'F':
      if (v != '.' && v != ',') return false;
      h.fraction_mark = v;
      return true;
    default:
      return false;
  }
}

int parse_fields(Stream& src, HeaderFields& h) {
  const int first = next_non_filler(src);
  if (first < 0) return -1;
  char rest[5];
  const std::size_t n = stream_read_line(src, rest, sizeof rest);
  if (first != '%' || n != 4 || std::memcmp(rest, "%HP:", 4) != 0) return -1;

  for (;;) {
    const int letter = next_non_filler(src);
    if (letter < 0) return -1;
    if (letter == ';') return 0;
    char field[4];
    // "(", the value, ")"; a line read, so a line feed cuts it short.
    if (stream_read_line(src, field, sizeof field) != 3) return -1;
    if (field[0] != '(' || field[2] != ')' || !take_field(letter, field[1], h)) return -1;
  }
}

}  // namespace

int parse_header(Stream& src, HeaderFields& h) {
  h = HeaderFields{};
  const int result = parse_fields(src, h);
  // The job reads the file again from its start, whatever was found here.
  stream_seek(src, 0);
  return result;
}

int rewrite_header(Stream& src, Stream& out, TranslationMode from, TranslationMode to, bool source_has_mode,
                   CharForm from_form, CharForm to_form) {
  const std::uint32_t key = (std::uint32_t{'T'} << 16) | (std::uint32_t{'('} << 8) |
                            static_cast<std::uint32_t>(mode_rules(from).header_digit);
  const char target_digit = mode_rules(to).header_digit;
  // Without a T field the file reads back as mode 1, so a target mode that
  // escapes must be named.
  bool add_mode = !source_has_mode && mode_rules(to).escapes;
  bool dropping = true;
  std::uint32_t window = 0;
  int (*const next)(Stream&) = from_form == CharForm::utf8 ? read_utf8_char : stream_get;
  for (;;) {
    int c = next(src);
    while (dropping && is_filler(c)) c = next(src);
    if (c == kInvalidSequence || c == kNoCalculatorChar) return kInvalidSequence;
    if (c < 0) return -1;
    if (c == ';') dropping = false;
    window = ((window << 8) | static_cast<std::uint32_t>(c)) & 0xFFFFFFu;
    const char written = window == key ? target_digit : static_cast<char>(c);
    if (to_form == CharForm::utf8) {
      put_utf8_char(out, static_cast<unsigned char>(written));
    } else {
      stream_put(out, static_cast<unsigned char>(written));
    }
    if (written == ':') {
      stream_put(out, ' ');
      if (add_mode) {
        const char field[4] = {'T', '(', target_digit, ')'};
        stream_write(out, field, sizeof field);
        add_mode = false;
      }
    }
    if (written == '\n') return '\n';
  }
}

void write_header(Stream& out, const HeaderFields& h) {
  // clang-format off
  const char line[21] = {'%', '%', 'H', 'P', ':', ' ', 'T', '(', h.mode_digit, ')', 'A',
                         '(', h.angle_letter, ')', 'F', '(', h.fraction_mark, ')', ';', '\r', '\n'};
  // clang-format on
  stream_write(out, line, sizeof line);
}

}  // namespace kestrel
