// SPDX-License-Identifier: MIT
#include "workspace/splitter.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "workspace/segment.h"

namespace rd {
namespace {

// Surrogates are never white space, so looking at single units is enough here.
bool is_white(char16_t c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

bool is_line_break(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_cjk_sentence_mark(char16_t c) {
  switch (c) {
    case u'。':
    case u'！':
    case u'？':
    case u'；':
    case u'…':
    case u'．':
    case u'｡':
      return true;
    default:
      return false;
  }
}

bool is_ascii_sentence_mark(char16_t c) { return c == u'.' || c == u'!' || c == u'?' || c == u';'; }

bool is_closer(char16_t c) {
  switch (c) {
    case u'"':
    case u'\'':
    case u')':
    case u']':
    case u'}':
    case u'”':
    case u'’':
    case u'」':
    case u'』':
    case u'）':
    case u'》':
    case u'〉':
    case u'】':
    case u'〕':
    case u'〗':
    case u'］':
    case u'｝':
      return true;
    default:
      return false;
  }
}

bool is_ascii_alnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

class Splitter {
 public:
  Splitter(std::u16string_view text, std::size_t max_length)
      : text_(text), max_(std::max<std::size_t>(max_length, 1)) {}

  std::vector<TextPiece> run() {
    std::vector<TextPiece> pieces;
    const std::size_t n = text_.size();
    const std::size_t last = trim_back(n);
    std::size_t pos = skip_white(0);
    while (pos < last) {
      std::size_t end;
      std::size_t next;
      if (last - pos <= max_) {
        end = last;
        next = n;
      } else {
        const std::size_t cut = find_cut(pos, pos + max_);
        end = trim_back(cut);
        next = skip_white(cut);
      }
      pieces.push_back(TextPiece{pos, end - pos});
      pos = next;
    }
    return pieces;
  }

 private:
  std::size_t skip_white(std::size_t i) const {
    while (i < text_.size() && is_white(text_[i])) ++i;
    return i;
  }
  std::size_t trim_back(std::size_t i) const {
    while (i > 0 && is_white(text_[i - 1])) --i;
    return i;
  }

  // Where the piece starting at `pos` (not white) ends; its content, white space
  // at the end taken off, reaches at most `limit` (< text size).
  std::size_t find_cut(std::size_t pos, std::size_t limit) {
    // Paragraph end: the latest line break whose piece, trailing white space
    // taken off, fits. White space just past the limit may hold the break.
    std::size_t reach = limit;
    while (reach < text_.size() && is_white(text_[reach])) ++reach;
    for (std::size_t i = reach; i > pos + 1;) {
      --i;
      if (is_line_break(text_[i])) return i;
    }
    // Sentence end: just after the mark and its closing quotes or brackets.
    for (std::size_t e = limit; e > pos; --e) {
      if (is_sentence_end(pos, e)) return e;
    }
    // Word boundary: the latest one after the piece's start.
    if (boundaries_.empty()) boundaries_ = word_boundaries(text_);
    const auto it = std::upper_bound(boundaries_.begin(), boundaries_.end(), limit);
    if (it != boundaries_.begin() && *(it - 1) > pos) return *(it - 1);
    // Hard cut at the limit, but never between the halves of a surrogate pair or
    // of a CR LF.
    std::size_t cut = limit;
    if (cut > pos + 1 && ((U16_IS_LEAD(text_[cut - 1]) && U16_IS_TRAIL(text_[cut])) ||
                          (text_[cut - 1] == u'\r' && text_[cut] == u'\n'))) {
      --cut;
    }
    return cut;
  }

  // Whether a sentence of the piece starting at `pos` ends right before `e`: a mark
  // after `pos`, then closing quotes or brackets, and no more of either at `e`. An
  // ASCII mark ends a sentence only when no letter or digit follows ("3.14",
  // "example.com" go on).
  bool is_sentence_end(std::size_t pos, std::size_t e) const {
    const std::size_t n = text_.size();
    if (e < n && (is_closer(text_[e]) || is_cjk_sentence_mark(text_[e]) || is_ascii_sentence_mark(text_[e]))) {
      return false;
    }
    std::size_t m = e;
    while (m > 0 && is_closer(text_[m - 1])) --m;
    if (m <= pos) return false;
    const char16_t mark = text_[m - 1];
    if (is_cjk_sentence_mark(mark)) return true;
    if (!is_ascii_sentence_mark(mark)) return false;
    return e == n || !is_ascii_alnum(text_[e]);
  }

  std::u16string_view text_;
  std::size_t max_;
  std::vector<std::size_t> boundaries_;
};

}  // namespace

std::vector<TextPiece> split_text(std::u16string_view text, std::size_t max_length) {
  return Splitter(text, max_length).run();
}

JoinedText join_pieces(std::u16string_view original, const std::vector<TextPiece>& pieces,
                       const std::vector<std::u16string>& replacements) {
  JoinedText joined;
  bool rest_marked = false;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TextPiece& piece = pieces[i];
    joined.text.append(original.substr(pos, piece.begin - pos));
    if (i < replacements.size()) {
      joined.text.append(replacements[i]);
    } else {
      if (!rest_marked) {
        joined.rest_begin = joined.text.size();
        rest_marked = true;
      }
      joined.text.append(original.substr(piece.begin, piece.length));
    }
    pos = piece.begin + piece.length;
  }
  if (pos < original.size()) joined.text.append(original.substr(pos));
  if (!rest_marked) joined.rest_begin = joined.text.size();
  return joined;
}

PieceRun::PieceRun(std::u16string text, std::size_t max_length)
    : original_(std::move(text)), pieces_(split_text(original_, max_length)) {}

std::u16string_view PieceRun::piece_text(std::size_t index) const {
  if (index >= pieces_.size()) return {};
  return std::u16string_view(original_).substr(pieces_[index].begin, pieces_[index].length);
}

bool PieceRun::complete_next(std::u16string rewritten) {
  if (finished()) return false;
  results_.push_back(std::move(rewritten));
  return true;
}

}  // namespace rd
