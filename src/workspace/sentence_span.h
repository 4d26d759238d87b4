// SPDX-License-Identifier: MIT
#pragma once
// One sentence again: the part of the result the writer wants rewritten once more,
// and the rewriting of that part put back in its place.
//
// The part is the selection when there is one, else the sentence at the cursor as
// ICU's sentence rules cut the text (Chinese 。！？ and ASCII . ! ? with the closing
// quotes and brackets after them, a line break ends one too). White space around a
// part is never part of it: the spaces and line breaks between sentences stay where
// they are whatever the service does with the ends of the piece. A cursor at the very
// end of the text, or in the white space between two sentences, takes the sentence
// before it; a cursor right before a sentence's first character takes that sentence.
// Offsets are UTF-16 units (as a QTextCursor counts), never inside a surrogate pair.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/protected_words.h"

namespace rd {

enum class SpanRefusal : std::uint8_t {
  None,
  Empty,    // nothing to rewrite: an empty text, or a selection of white space alone
  TooLong,  // a selection or sentence longer than kMaxPieceLength (the service's 2000 units)
};

struct RewriteSpan {
  std::size_t begin = 0;
  std::size_t length = 0;
  std::u16string piece;  // the text of the span: what is sent to the service
  SpanRefusal refusal = SpanRefusal::None;
};

// The span to rewrite in `text`. `anchor` and `position` are the two ends of the
// selection in either order (a QTextCursor's anchor() and position()); equal, they
// are the cursor. Ends past the text count as its end.
RewriteSpan span_to_rewrite(std::u16string_view text, std::size_t anchor, std::size_t position);

struct SpanReplacement {
  // False: the text no longer holds `span.piece` at its place (it was edited while
  // the request ran), the span was refused, or the rewriting is empty or white space
  // alone; then `text` is the text unchanged and nothing else is set.
  bool replaced = false;
  std::u16string text;    // the whole text with the new piece in place
  std::u16string piece;   // the new piece: the rewriting, protected words put back
  std::size_t begin = 0;  // where `piece` stands in `text` (and the old piece stood)
  std::size_t old_length = 0;
  std::size_t restored = 0;                    // protected occurrences put back
  std::vector<ProtectedSpan> protected_spans;  // protected text of the piece, in `text`
};

// Puts `rewritten` (the service's answer for `span.piece`) in place of the span,
// trimmed of the white space around it, with the protected words of the old piece
// put back (restore_protected, the old piece as the original).
SpanReplacement replace_span(std::u16string_view text, const RewriteSpan& span, std::u16string_view rewritten,
                             const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options = {});

}  // namespace rd
