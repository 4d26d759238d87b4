// SPDX-License-Identifier: MIT
#pragma once
// Long texts in pieces the service takes (at most 2000 characters, counted in
// UTF-16 units like the input box's limit), and the pieces' rewritings joined back.
//
// Each piece ends, in this order of preference, at the latest paragraph end (a line
// break), else sentence end (。！？；… and . ! ? ; and their full-width forms, with
// any closing quotes or brackets after them), else word boundary (ICU), else at the
// limit itself, never inside a surrogate pair or a CR LF. The white space between
// pieces (line breaks, indentation, the space after a sentence) belongs to no piece:
// it is kept aside and put back when the pieces are joined, so paragraph breaks
// survive whatever the service does with the ends of a piece, and no piece is sent
// that holds nothing but white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rd {

inline constexpr std::size_t kMaxPieceLength = 2000;

// A piece of the original: UTF-16 offset and length. Never empty; it neither starts
// nor ends with white space.
struct TextPiece {
  std::size_t begin = 0;
  std::size_t length = 0;
};

// The pieces of `text`, in order. None for an empty or all-white text. A
// `max_length` of 0 counts as 1.
std::vector<TextPiece> split_text(std::u16string_view text, std::size_t max_length = kMaxPieceLength);

struct JoinedText {
  std::u16string text;
  // Where the part of the original that has not been replaced starts in `text`
  // (text.size() when every piece was replaced).
  std::size_t rest_begin = 0;
};

// The original with its first replacements.size() pieces replaced by the
// replacements, in order; the white space between pieces and the pieces not yet
// replaced stay as in the original. Extra replacements are ignored.
JoinedText join_pieces(std::u16string_view original, const std::vector<TextPiece>& pieces,
                       const std::vector<std::u16string>& replacements);

// One long rewriting run: the pieces of a text, rewritten one after the other. A
// failed piece is simply not completed; the run resumes at it.
class PieceRun {
 public:
  explicit PieceRun(std::u16string text, std::size_t max_length = kMaxPieceLength);

  const std::u16string& original() const { return original_; }
  const std::vector<TextPiece>& pieces() const { return pieces_; }
  std::size_t count() const { return pieces_.size(); }
  // Pieces completed so far: the index of the next piece to rewrite.
  std::size_t completed() const { return results_.size(); }
  bool finished() const { return results_.size() == pieces_.size(); }

  // The text of piece `index` (empty past the end).
  std::u16string_view piece_text(std::size_t index) const;
  // The text of the next piece to rewrite (empty when finished).
  std::u16string_view next_piece() const { return piece_text(completed()); }
  // Records the rewriting of the next piece; false (nothing changes) when finished.
  bool complete_next(std::u16string rewritten);

  // The completed rewritings joined with the rest of the original.
  JoinedText joined() const { return join_pieces(original_, pieces_, results_); }

 private:
  std::u16string original_;
  std::vector<TextPiece> pieces_;
  std::vector<std::u16string> results_;
};

}  // namespace rd
