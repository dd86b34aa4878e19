#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/add.h"
#include "app/extract.h"
#include "app/lookup.h"
#include "app/names.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/same_file.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "hp28/import.h"
#include "platform/critical.h"
#include "platform/replace.h"
#include "platform/shell.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

// One source, one output and one stream on a merge target per run; the
// buffers live here rather than on the stack.
Stream g_source;
Stream g_output;
Stream g_merge_target;
TempFile g_temp;

// The name buffer of a /PNAME target and its printable form for messages.
char g_pname[kNameBufferSize];
char g_pname_shown[kNameBufferSize];

// Same existing file, by device and inode.
bool same_existing_file(const char* a, const char* b) {
  struct stat sa, sb;
  return sys.stat(a, &sa) == 0 && sys.stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A device or FIFO as target is simply written to, never replaced.
bool special_file(const char* path) {
  struct stat st;
  return sys.stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

// A name taken from a capture is shown with its control bytes as "?", so
// that a file cannot send sequences to the terminal or the caller.
void make_printable(const char* name, char* shown) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    shown[i] = (c < 32 || c == 127) ? '?' : name[i];
  }
  shown[i] = '\0';
}

// A name from a capture is used as a path only when it is a plain file name.
bool plain_file_name(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == '/' || c == '\\') return false;
  }
  return true;
}

// The name an add job writes must read back as itself, and neither it nor
// the linked path may carry control bytes (no directive lines through a name).
bool writable_var_name(const char* name, const char* link_path) {
  for (const char* p = name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 32) return false;
  if (link_path != nullptr)
    for (const char* p = link_path; *p != '\0'; ++p)
      if (static_cast<unsigned char>(*p) < 32) return false;
  std::string line(name);
  line += "\r\n";
  return match_var_line(line, name) == 2;
}

// The command word that holds `text` (a pointer into one of the words).
char* word_holding(const std::vector<char*>& words, const char* text) {
  for (char* w : words) {
    if (w != nullptr && text >= w && text <= w + std::strlen(w)) return w;
  }
  return const_cast<char*>(text);
}

// The "/Var " lines of an APP file: 1 when one cannot be parsed, else 2
// when there are any, 0 when there are none.
int var_lines(Stream& s) {
  int found = 0;
  LinePiece piece;
  while (read_piece(s, piece)) {
    std::string_view text(piece.text, piece.len);
    if (!piece.starts_line || !starts_with_word(text, "/Var ")) continue;
    if (match_var_line(text.substr(5), "") == 1) return 1;
    found = 2;
  }
  return found;
}

}  // namespace

int run(int argc, char** argv) {
  // Before any file is opened, so that no file of this run takes descriptor 3.
  shell_probe();
  platform_install_critical_handler(critical_error_handler);

  // The driver's own copy of the word list, with room for positions 0 to 3
  // and the null entry that ends it: position 2 is written even with one word.
  std::vector<char*> original(argv, argv + argc);
  std::vector<char*> words(static_cast<std::size_t>(std::max(argc, 4)) + 1, nullptr);
  std::copy(argv, argv + argc, words.begin());

  Options opt;
  int shell = parse_options(argc, words.data(), opt);
  char empty[1] = "";

  if (shell == 0) print_banner("1.10");
  if (opt.file_count == 1) fail(11, empty, shell);
  if (opt.bad_word != nullptr) fail(9, const_cast<char*>(opt.bad_word), shell);

  // A capture written as an APP entry has no sound meaning: refused by the
  // later of the two option words.
  if (opt.t28 != 0 && opt.app != 0) {
    int t28_at = 0, app_at = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string_view w = original[static_cast<std::size_t>(i)];
      if (starts_with_word(w, "/T28:")) t28_at = i;
      if ((w.size() == 4 && starts_with_word(w, "/APP")) || starts_with_word(w, "/APP:")) app_at = i;
    }
    fail(9, original[static_cast<std::size_t>(std::max(t28_at, app_at))], shell);
  }

  char*& source = words[1];
  char*& target = words[2];
  char* target_shown = nullptr;  // the target word as messages show it
  bool two_words = opt.file_count == 3;
  if (!two_words) {
    target = source;
    opt.file_count = 2;
  } else {
    opt.file_count = static_cast<std::uint16_t>(same_file(source, target));
  }
  target_shown = target;

  if (opt.app != 0) {
    opt.to_mode = 3;
    if (opt.var_name == nullptr) opt.var_name = source;
    if (opt.app_del == 0) {
      const char* link = (opt.app_flags & APP_LINK) != 0 ? source : nullptr;
      if (!writable_var_name(opt.var_name, link)) {
        char* supplier = opt.var_name == source ? source : word_holding(original, opt.var_name);
        fail(9, supplier, shell);
      }
    }
  }
  if (opt.to_mode > 3) fail(8, words[3], shell);

  // Only a regular file can be read from its start again, and only a
  // regular file is ever replaced.
  struct stat st;
  if (sys.stat(source, &st) == 0 && !S_ISREG(st.st_mode)) fail(2, source, shell);
  if (stream_open(g_source, source, OpenMode::read) != 0) fail(2, source, shell);
  if (sys.fstat(g_source.fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(2, source, shell);

  HeaderFields header;
  char* var_name = const_cast<char*>(opt.var_name);

  // The job chain.
  if (opt.t28 != 0) {
    const char* name = read_name_line(g_source);
    if (g_source.failed) fail(2, source, shell);
    if (opt.pname != 0) {
      std::snprintf(g_pname, sizeof g_pname, "%s", name);
      make_printable(g_pname, g_pname_shown);
      if (!plain_file_name(g_pname)) fail(1, g_pname_shown, shell);
      target = g_pname;
      target_shown = g_pname_shown;
      // Equal words, letter case ignored, are one file to same_file already.
      opt.file_count = static_cast<std::uint16_t>(same_file(source, g_pname));
    }
  } else if (opt.epp != 0) {
    header.mode_digit = static_cast<char>('0' + opt.to_mode);
    int r = locate_variable(g_source, opt.var_name, header);
    if (g_source.failed) fail(2, source, shell);
    if (r == 1) fail(4, source, shell);
    if (r == 2) fail(6, var_name, shell);
  } else if (opt.app_del != 0) {
    int r = find_variable(source, opt.var_name);
    if (r == 0) fail(6, var_name, shell);
    if (r == 1) fail(4, source, shell);
    if (!two_words || same_existing_file(source, target)) {
      r = remove_variable(source, opt.var_name);
      if (r == 1) fail(2, source, shell);
      if (r == 3) fail(1, source, shell);
      if (r == 4) fail(10, empty, shell);
      return 0;
    }
    // Two files: the target receives the source without the variable; the
    // source stays as it is.
    bool direct = special_file(target);
    if (direct ? stream_open(g_output, target, OpenMode::write) != 0 : temp_create(g_temp, target, g_output) != 0)
      fail(1, target, shell);
    stream_seek(g_source, 0);
    r = filter_variable(g_source, g_output, opt.var_name);
    if (g_source.failed) fail(2, source, shell);
    if (r == 1) fail(4, source, shell);
    if (g_output.failed) fail(1, target, shell);
    if (direct ? stream_close(g_output) != 0 : temp_commit(g_temp, g_output) != 0) fail(1, target, shell);
    return 0;
  } else {
    if (parse_header(g_source, header) < 0) {
      if (g_source.failed) fail(2, source, shell);
      fail(3, empty, shell);
    }
    opt.from_mode = static_cast<std::int16_t>(header.mode_digit - '0');
    if (opt.app != 0 && (opt.app_flags & APP_MERGE) != 0) {
      // A merge replaces the target only with a file that holds all it held.
      struct stat tst;
      bool exists = sys.stat(target, &tst) == 0;
      if (exists && !S_ISREG(tst.st_mode)) fail(1, target, shell);
      if (exists) {
        int fd = sys.open(target, O_RDONLY, 0);
        if (fd < 0) fail(2, target, shell);
        sys.close(fd);
      }
      int r = find_variable(target, opt.var_name);
      if (r == 1) {
        if (exists) {
          if (stream_open(g_merge_target, target, OpenMode::read) != 0) fail(2, target, shell);
          int lines = var_lines(g_merge_target);
          if (g_merge_target.failed) fail(2, target, shell);
          stream_close(g_merge_target);
          if (lines == 1) fail(4, target, shell);
          // Sound "/Var " lines that the lookup could not read: a passing
          // read error must not turn the merge into a new file.
          if (lines == 2) fail(2, target, shell);
        }
        opt.app_flags &= 0x0D;
      } else if (r == 2 && opt.over == 0) {
        fail(5, var_name, shell);
      }
    }
  }

  if (opt.app_del != 0) return 0;

  bool merging = opt.app != 0 && (opt.app_flags & APP_MERGE) != 0;
  // A link that replaces the very file it points at would lose that program.
  if (opt.app != 0 && (opt.app_flags & APP_LINK) != 0 && (!two_words || same_existing_file(source, target)))
    fail(1, target_shown, shell);

  // Open the output: a merge and a same-file job build the whole result in
  // a temporary file beside the target; two different files are written directly.
  bool via_temp = merging || (opt.file_count != 0 && !special_file(target));
  g_error_indicator = 0;
  if (via_temp) {
    if (temp_create(g_temp, target, g_output) != 0) fail(1, target_shown, shell);
  } else if (stream_open(g_output, target, OpenMode::write) != 0) {
    fail(1, target_shown, shell);
  }
  if (g_error_indicator != 0) {
    if (via_temp) temp_discard(g_temp, g_output); else stream_close(g_output);
    fail(1, target_shown, shell);
  }

  if (merging) {
    // The existing file first, less the replaced variable with /OVER.
    if (stream_open(g_merge_target, target, OpenMode::read) != 0) fail(2, target, shell);
    if (opt.over != 0) {
      if (filter_variable(g_merge_target, g_output, opt.var_name) == 1) fail(2, target, shell);
    } else {
      for (int c; (c = stream_get(g_merge_target)) >= 0;) stream_put(g_output, static_cast<unsigned char>(c));
    }
    if (g_merge_target.failed) fail(2, target, shell);
    stream_close(g_merge_target);
  }

  // The head chain.
  if (opt.t28 != 0) {
    header = HeaderFields{static_cast<char>('0' + opt.to_mode), 'D', '.', true};
    write_header(g_output, header);
  } else if (opt.app != 0) {
    // Over a final Ctrl-Z; and a last line without its line end gets one,
    // so that the new "//" does not join it.
    std::int64_t end = -1;
    if (stream_seek_end(g_output, -1) == 0) {
      end = stream_tell(g_output) + 1;
      if (stream_get(g_output) == 0x1A) --end;
    }
    if (end > 0) {
      stream_seek(g_output, end - 1);
      int last = stream_get(g_output);
      stream_seek(g_output, end);
      if (last >= 0 && last != '\n') stream_write(g_output, "\r\n", 2);
    } else {
      stream_seek_end(g_output, 0);
    }
    write_entry_header(g_source, g_output, opt.var_name, source, opt.app_flags, header);
  } else if (opt.epp != 0) {
    write_header(g_output, header);
  } else {
    rewrite_header(g_source, g_output, opt.from_mode, opt.to_mode, header.mode_given);
  }

  // The body chain.
  if (opt.app != 0) {
    write_variable_body(g_source, g_output, opt.from_mode, opt.to_mode);
  } else if (opt.epp != 0) {
    extract_variable(g_source, g_output, opt.from_mode, opt.to_mode, opt.drem);
  } else if (opt.t28 != 0) {
    if (import_capture(g_source, g_output, opt.to_mode) == -2) fail(7, source, shell);
  } else {
    transcode(g_source, g_output, opt.from_mode, opt.to_mode);
  }

  // A read error must not pass for the end of the text.
  if (g_source.failed) fail(2, source, shell);
  stream_close(g_source);
  if (g_output.failed) fail(1, target_shown, shell);

  if (via_temp) {
    if (temp_commit(g_temp, g_output) != 0) fail(1, merging ? target_shown : source, shell);
  } else if (stream_close(g_output) != 0) {
    fail(1, target_shown, shell);
  }
  return 0;
}

}  // namespace kestrel
