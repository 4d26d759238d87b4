// SPDX-License-Identifier: MIT
#include "workspace/sentence_span.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "workspace/detail/break_iteration.h"
#include "workspace/splitter.h"

namespace rd {
namespace {

// The sentence boundaries of `text`: 0, each boundary, text.size(). Without ICU's
// rules the whole text is one sentence.
std::vector<std::size_t> sentence_boundaries(std::u16string_view text) {
  std::vector<std::size_t> bounds{0};
  detail::for_each_break(detail::BreakKind::Sentence, text, [&bounds](std::size_t end) { bounds.push_back(end); });
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

bool is_blank(char16_t c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// `at` moved off the second half of a surrogate pair, to the pair's start.
std::size_t pair_start(std::u16string_view text, std::size_t at) {
  if (at > 0 && at < text.size() && is_low_surrogate(text[at]) && is_high_surrogate(text[at - 1])) return at - 1;
  return at;
}
// `at` moved off the second half of a surrogate pair, past the pair.
std::size_t pair_end(std::u16string_view text, std::size_t at) {
  if (at > 0 && at < text.size() && is_low_surrogate(text[at]) && is_high_surrogate(text[at - 1])) return at + 1;
  return at;
}

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin >= end; }
};

Range trimmed(std::u16string_view text, Range r) {
  while (r.begin < r.end && is_blank(text[r.begin])) ++r.begin;
  while (r.end > r.begin && is_blank(text[r.end - 1])) --r.end;
  return r;
}

RewriteSpan span_of(std::u16string_view text, Range r, SpanRefusal refusal) {
  RewriteSpan span;
  span.refusal = refusal;
  if (refusal == SpanRefusal::Empty) {
    // Nothing to point at: the span is the cursor itself.
    span.begin = r.begin;
    return span;
  }
  span.begin = r.begin;
  span.length = r.end - r.begin;
  if (refusal == SpanRefusal::None) span.piece.assign(text.substr(span.begin, span.length));
  return span;
}

}  // namespace

RewriteSpan span_to_rewrite(std::u16string_view text, std::size_t anchor, std::size_t position) {
  std::size_t from = std::min({anchor, position, text.size()});
  std::size_t to = std::min(std::max(anchor, position), text.size());

  if (from != to) {
    const Range r = trimmed(text, {pair_start(text, from), pair_end(text, to)});
    if (r.empty()) return span_of(text, {pair_start(text, from), pair_start(text, from)}, SpanRefusal::Empty);
    return span_of(text, r, r.end - r.begin > kMaxPieceLength ? SpanRefusal::TooLong : SpanRefusal::None);
  }

  const std::size_t cursor = pair_start(text, from);
  const std::vector<std::size_t> bounds = sentence_boundaries(text);
  // The sentence holding the character after the cursor (the last one at the end).
  std::size_t at = 0;
  while (at + 2 < bounds.size() && bounds[at + 1] <= cursor) ++at;
  std::vector<Range> sentences;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) sentences.push_back(trimmed(text, {bounds[i], bounds[i + 1]}));
  if (sentences.empty()) return span_of(text, {cursor, cursor}, SpanRefusal::Empty);
  auto sentence = [&](const Range& r) {
    return span_of(text, r, r.end - r.begin > kMaxPieceLength ? SpanRefusal::TooLong : SpanRefusal::None);
  };

  // A cursor before the sentence's first character, in white space, takes the
  // sentence before; so does one in a sentence of white space alone.
  const Range& here = sentences[at];
  if (here.empty() || cursor < here.begin) {
    for (std::size_t i = at; i-- > 0;) {
      if (!sentences[i].empty()) return sentence(sentences[i]);
    }
    // White space at the start of the text: the first sentence after it.
    for (std::size_t i = at; i < sentences.size(); ++i) {
      if (!sentences[i].empty()) return sentence(sentences[i]);
    }
    return span_of(text, {cursor, cursor}, SpanRefusal::Empty);
  }
  return sentence(here);
}

SpanReplacement replace_span(std::u16string_view text, const RewriteSpan& span, std::u16string_view rewritten,
                             const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options) {
  SpanReplacement out;
  out.text.assign(text);
  if (span.refusal != SpanRefusal::None || span.piece.empty() || span.begin > text.size() ||
      text.substr(span.begin, span.length) != span.piece) {
    return out;
  }
  const Range r = trimmed(rewritten, {0, rewritten.size()});
  if (r.empty()) return out;
  const std::u16string_view answer = rewritten.substr(r.begin, r.end - r.begin);

  const ProtectedResult mended = restore_protected(span.piece, answer, terms, options);
  out.replaced = true;
  out.piece = mended.text;
  out.begin = span.begin;
  out.old_length = span.length;
  out.restored = mended.restored;
  for (const ProtectedSpan& s : mended.spans) out.protected_spans.push_back({s.begin + span.begin, s.length});
  out.text.replace(span.begin, span.length, out.piece);
  return out;
}

}  // namespace rd
