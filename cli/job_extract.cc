/*
 * Takes one variable out of an APP file and writes it as a transfer file: the prepare step finds
 * the variable and settles `r.header`, then the head and the body are written from what it left in
 * `r`. The two refusal helpers also serve other jobs.
 */
#include "cli/jobs.h"

#include "app/extract.h"
#include "cli/info.h"
#include "cli/messages.h"

namespace kestrel::cli {

namespace {

// What the source is when it is no APP file at all; empty for an APP file,
// or when it cannot be told.
std::string kind_of_non_app(Run& r) {
  stream_seek(r.in, 0);
  FileInfo info;
  if (!describe_file(r.in, info) || info.kind == FileKind::app) return std::string();
  return kind_words(info);
}

}  // namespace

bool stop_in_non_app(Run& r, int message, char* arg) {
  const std::string kind = kind_of_non_app(r);
  // No kind means an APP file or a failed read, so the message goes out without a reason.
  if (kind.empty()) return stop(r, message, arg);
  return refuse(r, message, arg, r.source, kind + ", no APP file");
}

bool missing_variable(Run& r) {
  // In a source that is no APP file, advice on spelling the name would mislead.
  if (!kind_of_non_app(r).empty()) return stop_in_non_app(r, kMsgVariableMissing, r.var_name);
  return refuse(
      r, kMsgVariableMissing, r.var_name, r.var_name,
      std::string("names are matched exactly, letter case included; kestrel --info ") + r.source + " lists them");
}

bool prepare_extract(Run& r) {
  r.header.mode_digit = mode_rules(r.opt.to_mode).header_digit;
  const LocateResult located = locate_variable(r.in, r.opt.var_name, r.header);
  // Tested before `located`, so that a read error is not reported as a bad file or a missing
  // variable.
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  if (located == LocateResult::invalid) return stop_in_non_app(r, kMsgBadAppFile, r.source);
  if (located == LocateResult::absent) return missing_variable(r);
  return true;
}

bool write_extract_head(Run& r) {
  write_header(r.out, r.header);
  return true;
}

bool write_extract_body(Run& r) {
  // No name is passed: the body is read from where the lookup left `r.in`.
  extract_variable(r.decoder, r.encoder, r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.opt.drem, r.output_form);
  return true;
}

}  // namespace kestrel::cli
