#include "cli/jobs.h"

#include "app/extract.h"
#include "cli/messages.h"

namespace kestrel::cli {

bool missing_variable(Run& r) {
  return stop_noted(
      r, kMsgVariableMissing, r.var_name, r.var_name,
      std::string("names are matched exactly, letter case included; kestrel --info ") + r.source + " lists them");
}

bool prepare_extract(Run& r) {
  r.header.mode_digit = mode_rules(r.opt.to_mode).header_digit;
  const LocateResult located = locate_variable(r.in, r.opt.var_name, r.header);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  if (located == locate_invalid) return stop(r, kMsgBadAppFile, r.source);
  if (located == locate_absent) return missing_variable(r);
  return true;
}

bool write_extract_head(Run& r) {
  write_header(r.out, r.header);
  return true;
}

bool write_extract_body(Run& r) {
  extract_variable(r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.opt.drem, r.output_form);
  return true;
}

}  // namespace kestrel::cli
