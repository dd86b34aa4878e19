#include "app/names.h"

#include <string>

#include "codec/ascii.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Walks one name in its normalised form without copying it: leading blanks
// and tabs dropped; for a brace list also the "{" and the blanks after it,
// every run of blanks and tabs read as one blank, and "}" and blanks at the
// end dropped. Stripping "}", blanks and tabs from the raw end gives the
// same end as stripping "}" and blanks after the runs are folded.
struct NameCursor {
  std::string_view s;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool brace = false;

  explicit NameCursor(std::string_view name) : s(name), end(name.size()) {
    while (pos < end && is_blank(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos < end && s[pos] == '{') {
      brace = true;
      ++pos;
      while (pos < end && is_blank(static_cast<unsigned char>(s[pos]))) ++pos;
      while (end > pos && (s[end - 1] == '}' || is_blank(static_cast<unsigned char>(s[end - 1])))) --end;
    }
  }

  // Next byte of the normalised name, or -1 at its end.
  int next() {
    if (pos >= end) return -1;
    unsigned char c = static_cast<unsigned char>(s[pos++]);
    if (brace && is_blank(c)) {
      while (pos < end && is_blank(static_cast<unsigned char>(s[pos]))) ++pos;
      return ' ';
    }
    return c;
  }
};

}  // namespace

bool read_piece(Stream& s, LinePiece& p) {
  // Whether this piece starts a line depends on how the one before it ended.
  bool starts = p.len == 0 || p.text[p.len - 1] == '\n';
  p.len = stream_read_line(s, p.text, kLinePieceSize);
  p.starts_line = starts;
  return p.len > 0;
}

bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_upper(text[i]) != ascii_upper(word[i])) return false;
  return true;
}

bool var_line_name(std::string_view text, std::string_view& token) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_blank(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t start = i;
  if (i < n && text[i] == '{') {
    while (i < n && text[i] != '}') ++i;
    if (i < n) ++i;  // the "}" belongs to the token
  } else {
    // A line feed ends a plain name too, so files with LF line ends still match.
    while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') ++i;
  }
  const std::string_view found = text.substr(start, i - start);
  for (; i < n; ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  if (!found.empty() && found.front() == '{' && found.back() != '}') return false;
  token = found;
  return true;
}

VarMatch match_var_line(std::string_view text, std::string_view name) {
  std::string_view token;
  if (!var_line_name(text, token)) return VarMatch::malformed;
  return compare_var_names(token, name) == 0 ? VarMatch::wanted : VarMatch::other;
}

bool writable_var_name(const char* name, const char* link_path) {
  for (const char* p = name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 32) return false;
  if (link_path != nullptr)
    for (const char* p = link_path; *p != '\0'; ++p)
      if (static_cast<unsigned char>(*p) < 32) return false;
  // Read back as the readers read it, one line piece at a time: the whole
  // "/Var " line must fit the first piece, or the name comes back cut and
  // the rest of the line turns up as the start of the body.
  std::string line = "/Var ";
  line += name;
  line += "\r\n";
  if (line.size() > kLinePieceSize - 1) return false;
  return match_var_line(std::string_view(line).substr(5), name) == VarMatch::wanted;
}

int compare_var_names(std::string_view a, std::string_view b) {
  NameCursor ca(a), cb(b);
  for (;;) {
    int x = ca.next();
    int y = cb.next();
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

}  // namespace kestrel
