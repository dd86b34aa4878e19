#include "cli/jobs.h"

#include "cli/explain.h"
#include "cli/messages.h"
#include "codec/transcode.h"
#include "codec/utf8.h"

namespace kestrel::cli {

void note_utf8_text(Run& r) {
  // Text an editor wrote in UTF-8, read as calculator bytes, would come out
  // as escapes without a word: say so, the job itself stays as asked.
  // Converted in place into escapes, the file has to be taken back first:
  // that hint waits until it is.
  if (!r.shell && r.source_form == CharForm::calculator && looks_like_utf8_text(r.in)) {
    if (r.same && !asks(r.opt, Job::add) && r.output_form == CharForm::calculator &&
        mode_rules(r.opt.to_mode).escape_limit > 127) {
      r.utf8_in_place = true;
    } else {
      note_utf8_source(r.source);
    }
  }
}

bool prepare_translate(Run& r) {
  // An editor may put a byte-order mark before the header.
  const std::int64_t start = r.source_form == CharForm::utf8 ? skip_byte_order_mark(r.in) : 0;
  if (parse_header(r.in, r.header) < 0) {
    if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
    r.header_start = start;
    return stop(r, kMsgBadHeader, r.empty);
  }
  stream_seek(r.in, start);
  r.opt.from_mode = static_cast<std::int16_t>(mode_of_digit(r.header.mode_digit));
  return true;
}

bool write_translate_head(Run& r) {
  if (rewrite_header(r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.header.mode_given, r.source_form, r.output_form) ==
      kInvalidSequence)
    return stop(r, kMsgBadSequence, r.source);
  return true;
}

bool write_translate_body(Run& r) {
  if (r.source_form == CharForm::calculator && r.output_form == CharForm::calculator) {
    transcode(r.decoder, r.encoder, r.in, r.out, r.opt.from_mode, r.opt.to_mode);
  } else if (transcode_forms(r.decoder, r.encoder, r.in, r.out, r.opt.from_mode, r.source_form, r.opt.to_mode,
                             r.output_form) == kInvalidSequence) {
    return stop(r, kMsgBadSequence, r.source);
  }
  // Text without a byte from 128 up is no UTF-8 of more than ASCII.
  if (r.in.high_read) note_utf8_text(r);
  return true;
}

}  // namespace kestrel::cli
