#include "codec/transcode_plan.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "codec/charset.h"
#include "codec/mnemonic_index.h"
#include "codec/utf8_text.h"

namespace kestrel::fast {

namespace {

// What the encoder writes for a character that changes no state, in each
// target mode; a byte that stands for itself is its own text.
constexpr std::array<std::array<EscapeText, 256>, kModeCount> make_emit() {
  std::array<std::array<EscapeText, 256>, kModeCount> t{};
  for (int to = 0; to < kModeCount; ++to) {
    const ModeRules& rules = mode_rules(to);
    for (int ch = 0; ch < 256; ++ch) {
      EscapeText& x = t[static_cast<std::size_t>(to)][static_cast<std::size_t>(ch)];
      if (ch == '\\' && rules.escapes) {
        x = {2, {'\\', '\\', 0, 0}};
      } else if (writes_escaped(rules, ch)) {
        x = kEscapeText[static_cast<std::size_t>(ch)];
      } else {
        x = {1, {static_cast<char>(ch), 0, 0, 0}};
      }
    }
  }
  return t;
}
constexpr auto kEmit = make_emit();

#if KESTREL_X86
// The vector form of a place's stops: its three syntax bytes, the
// backslash where it is one, the byte `low` (for the UTF-8 form) and the
// range of codes [lo, hi] the target writes otherwise (none when lo is a
// syntax byte).
struct StopRange {
  int low;
  int lo, hi;
};

void make_vec(Plan::Vec& v, const unsigned char (&syntax)[3], bool backslash, StopRange r) {
  for (int i = 0; i < 3; ++i) v.needle[i] = _mm_set1_epi8(static_cast<char>(syntax[i]));
  v.needle[3] = _mm_set1_epi8(static_cast<char>(backslash ? '\\' : syntax[0]));
  v.needle[4] = _mm_set1_epi8(static_cast<char>(r.low >= 0 ? r.low : syntax[0]));
  v.lo = _mm_set1_epi8(static_cast<char>(r.lo >= 0 ? r.lo : syntax[0]));
  v.hi = _mm_set1_epi8(static_cast<char>(r.lo >= 0 ? r.hi : syntax[0]));
}

// The range for `sides` into mode `to`.
StopRange stop_range(Sides sides, TranslationMode to) {
  // UTF-8 writes 127 and up otherwise.
  static_assert(kUtf8LowOthers[1] == 127);
  if (sides == Sides::into_utf8) return {kUtf8LowOthers[0], 127, 255};
  if (sides == Sides::from_utf8) return {-1, 128, 255};
  if (mode_rules(to).escape_limit >= 128) return {-1, 128, mode_rules(to).escape_limit};
  return {-1, -1, -1};
}
#endif

}  // namespace

void make_plan(Plan& pl, TranslationMode from, TranslationMode to, Sides sides) {
  const bool utf8 = sides == Sides::into_utf8;
  pl.utf8_source = sides == Sides::from_utf8;
  pl.escapes = mode_rules(from).escapes;
  pl.limit = escape_limit(from);
  pl.emit = utf8 ? kUtf8Text.data() : kEmit[static_cast<std::size_t>(to)].data();
  const bool crlf = mode_rules(to).crlf_in_strings;
  pl.line_feed = crlf ? EscapeText{2, {'\r', '\n', 0, 0}} : EscapeText{1, {'\n', 0, 0, 0}};
  pl.classes_for = utf8 ? kUtf8Target : pl.utf8_source ? from_utf8_classes(to) : to;
  // The UTF-8 form's classes take the backslash too: it stands for itself
  // there, which its text says.
  const bool backslash = pl.escapes || mode_rules(to).escapes || utf8;
  for (int ch = 0; ch < 256; ++ch) {
    const EscapeText& t = pl.emit[ch];
    pl.out[static_cast<std::size_t>(ch)] = t.len != 1 || t.text[0] != static_cast<char>(ch) ||
                                           (ch == '\\' && backslash) || (ch >= 128 && pl.utf8_source);
    pl.text[static_cast<std::size_t>(ch)] = t;
  }
  pl.text['\n'] = pl.line_feed;
#if KESTREL_AVX2
  for (std::size_t ch = 0; ch < 256; ++ch) {
    const EscapeText& t = pl.text[ch];
    for (std::size_t j = 0; j < 4; ++j) {
      pl.texts.byte[j][ch] = j < t.len ? static_cast<unsigned char>(t.text[j]) : 0;
      assert(j == 0 || j >= t.len || t.text[j] != 0);
    }
  }
#endif
  // The syntax bytes each place reacts to (repeats fill the unused slots):
  // the decoder's and encoder's syntax steps, seen from each place.
  // In code a CR or LF changes nothing: no comment is open to end and no
  // line feed to widen. A bare LF stands as it is where line feeds are LF.
  const unsigned char lf_in_string = crlf ? '\n' : '\r';
  const unsigned char syntax[kScanPlaces][3] = {
      {'"', '@', '$'},             // code
      {'"', '\r', lf_in_string},   // string
      {'@', '\r', '\n'},           // comment
      {'\r', lf_in_string, '\r'},  // run of a counted string
  };
  for (int place = 0; place < kScanPlaces; ++place) {
    auto& stop = pl.stop[static_cast<std::size_t>(place)];
    stop = pl.out;
    for (unsigned char ch : syntax[place]) stop[ch] = true;
#if KESTREL_X86
    make_vec(pl.vec[place], syntax[place], backslash, stop_range(sides, to));
#endif
  }
}

#if KESTREL_X86
bool vectors_match_tables(const Plan& pl) {
  for (int place = 0; place < kScanPlaces; ++place) {
    for (int ch = 0; ch < 256; ++ch) {
      const bool vec = stops_in(_mm_set1_epi8(static_cast<char>(ch)), pl.vec[place]) != 0;
      if (vec != pl.stop[static_cast<std::size_t>(place)][static_cast<std::size_t>(ch)]) return false;
    }
  }
  return true;
}
#endif

bool blocks_match_tables(const Plan& pl) {
  const ClassifyBlocks by_bytes = block_classifier(BlockLanes::bytes, pl.escapes, pl.classes_for);
  for (int ch = 0; ch < 256; ++ch) {
    unsigned char block[kBlock + 1];  // and the byte behind it
    std::memset(block, ch, sizeof block);
    BlockMasks m;
    by_bytes(block, 1, &m);
    if ((m.out != 0) != pl.out[static_cast<std::size_t>(ch)]) return false;
  }
  return true;
}

}  // namespace kestrel::fast
