// SPDX-License-Identifier: MIT
#pragma once
// ICU break iteration over a UTF-16 text, shared by the word segmentation and the
// sentence spans. Building an iterator loads ICU's rules (some 10 ms the first time,
// a few microseconds after), so each thread keeps one of each kind and points it at
// each new text.
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <climits>
#include <cstddef>
#include <string_view>

namespace rd::detail {

enum class BreakKind { Word, Sentence };

// This thread's iterator of `kind`; null when ICU could not build one.
icu::BreakIterator* thread_break_iterator(BreakKind kind);

// Leaves `iterator` on an empty text: it keeps a shallow copy of the last UText and
// must never point at a caller's buffer after the caller returns.
void detach_break_iterator(icu::BreakIterator* iterator);

// Runs `on_boundary(offset)` for every boundary of `kind` after 0, ascending. False
// when ICU could not be used (no iterator, or a text too long for its 32-bit
// offsets); nothing was reported then.
template <typename OnBoundary>
bool for_each_break(BreakKind kind, std::u16string_view text, OnBoundary on_boundary) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  icu::BreakIterator* iterator = thread_break_iterator(kind);
  if (!iterator) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  iterator->setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    return false;
  }
  iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    on_boundary(static_cast<std::size_t>(end));
  }
  detach_break_iterator(iterator);
  utext_close(utext);
  return true;
}

}  // namespace rd::detail
