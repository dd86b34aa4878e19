// "--info FILE...": what each file is, in English on standard output, one
// block per file, nothing changed: a transfer file's mode, angle, fraction
// mark and whether its text is UTF-8; an APP file's settings and
// variables; what may be an HP 28 capture; else that it has no transfer
// header, and where one stands further down. The module's info() reads
// the same record that these lines are written from.
#pragma once

#include <cstdint>
#include <string>

#include "app/listing.h"
#include "codec/header.h"

namespace kestrel {

struct Stream;

enum class FileKind { transfer, app, capture, unknown };

struct FileInfo {
  FileKind kind = FileKind::unknown;
  HeaderFields header;           // a transfer file's fields, the defaults where it leaves one out
  bool utf8 = false;             // the text is UTF-8 with a character beyond ASCII
  bool after_mark = false;       // the header stands behind a UTF-8 byte-order mark
  bool empty = false;            // no byte at all
  std::int64_t header_line = 0;  // the line the header stands on; 0 when the file has none
  std::string capture_name;      // a capture's name line
  AppListing app;                // an APP file's settings and variables
};

// Reads the file from its start and says what it is; false on a read
// error (the stream's `err` tells which). The stream stays open.
[[nodiscard]] bool describe_file(Stream& file, FileInfo& info);

// The lines --info shows for the file named `word`.
std::string info_text(const char* word, const FileInfo& info);

// What a file that is no APP file is, in the words of those lines: "a
// transfer file", "possibly an HP 28 capture (name line "AREA")", "empty"
// or "no transfer header".
std::string kind_words(const FileInfo& info);

// Shows the n files; 0 when every one could be read, else 2 (the reason
// for each that could not goes to standard error).
int run_info(int n, char** files);

}  // namespace kestrel
