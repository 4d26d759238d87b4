// SPDX-License-Identifier: MIT
#include "workspace/detail/break_iteration.h"

#include <memory>

namespace rd::detail {
namespace {

// One slot per thread and per kind. `tried` limits creation to a single attempt, so after a
// failure the slot stays null for that thread.
struct ThreadIterator {
  std::unique_ptr<icu::BreakIterator> iterator;
  bool tried = false;
};

}  // namespace

// Returns the calling thread's own iterator, or nullptr if ICU could not create it. The slot owns
// it, so the caller must not delete it, and it lives as long as the thread.
icu::BreakIterator* thread_break_iterator(BreakKind kind) {
  thread_local ThreadIterator word;
  thread_local ThreadIterator sentence;
  ThreadIterator& slot = kind == BreakKind::Word ? word : sentence;
  if (!slot.tried) {
    slot.tried = true;
    UErrorCode status = U_ZERO_ERROR;
    slot.iterator.reset(kind == BreakKind::Word
                            ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                            : icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    // A failed creation leaves no iterator, so callers get nullptr instead of an unusable object.
    if (U_FAILURE(status)) slot.iterator.reset();
  }
  return slot.iterator.get();
}

// Points the iterator at a static empty text so it no longer refers to the caller's text.
// `iterator` must not be null. kEmpty is static, so the text the iterator keeps referring to stays
// valid.
void detach_break_iterator(icu::BreakIterator* iterator) {
  static const char16_t kEmpty[1] = {0};
  UErrorCode status = U_ZERO_ERROR;
  UText* empty = utext_openUChars(nullptr, kEmpty, 0, &status);
  if (U_SUCCESS(status)) iterator->setText(empty, status);
  utext_close(empty);
}

}  // namespace rd::detail
