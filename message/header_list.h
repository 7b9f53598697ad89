#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message/string_list.h"

namespace message {

// The header lines of a message or of one part, one physical line per entry, exactly as read:
// a folded header occupies its first line ("Name: value") plus continuation lines that begin
// with a blank or a tab. Lookups unfold continuations on the fly; SetHeaderValue folds long
// lines at FoldLength. Names are compared without regard to ASCII letter case and every byte
// counts as one character.
class HeaderList : public StringList {
 public:
  HeaderList() = default;
  HeaderList(std::initializer_list<std::string> lines) : StringList(lines) {}

  // Placed between name and value when a line is written; without its trailing blanks it is
  // what ends the name when a line is read. Default ": ".
  const std::string& NameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(std::string separator) {
    name_value_separator_ = std::move(separator);
  }
  // When false (the default) NameAt upper-cases the names it returns.
  bool CaseSensitiveNames() const { return case_sensitive_names_; }
  void SetCaseSensitiveNames(bool value) { case_sensitive_names_ = value; }
  // When true (the default) ValueAt joins the continuation lines that follow.
  bool UnfoldLines() const { return unfold_lines_; }
  void SetUnfoldLines(bool value) { unfold_lines_ = value; }
  // When true (the default) SetHeaderValue drops old continuations and folds the new line.
  bool FoldLines() const { return fold_lines_; }
  void SetFoldLines(bool value) { fold_lines_ = value; }
  // Column past which WrapHeaderLine breaks a line. Default 78.
  int FoldLength() const { return fold_length_; }
  void SetFoldLength(int value) { fold_length_ = value; }

  // The text of line `index` before the first separator, untrimmed (upper-cased unless
  // CaseSensitiveNames); "" for a line without separator. `index` must be valid.
  std::string NameAt(int index) const;
  // Everything after the character that follows the name, with continuation lines joined by
  // one blank each when UnfoldLines, trimmed. "" for an index outside the list.
  std::string ValueAt(int index) const;
  // Index of the first line whose name equals `name` (ASCII case ignored, not trimmed), or -1.
  int IndexOfHeader(std::string_view name) const;
  // ValueAt(IndexOfHeader(name)): the first header of that name, or "".
  std::string GetHeaderValue(std::string_view name) const;
  // A non-empty value replaces the first header of that name in place (with the caller's
  // spelling of the name), or appends it; an empty value deletes that first header together
  // with its continuation lines. Later headers of the same name are never touched.
  void SetHeaderValue(std::string_view name, std::string_view value);
  // Deletes the continuation lines (first byte blank or tab) that follow line `index`.
  void RemoveContinuations(int index);
  // Replaces line `index` by the pieces of WrapHeaderLine(line), in order.
  void ReplaceWithFolded(std::string_view line, int index);

  // `line` folded at FoldLength: the first piece, then continuation pieces that each begin
  // with a blank; no piece ends in a byte <= 32.
  std::vector<std::string> WrapHeaderLine(std::string_view line) const;

  // Breaks `text` by inserting `break_str` after a byte of `break_chars` once a line has run
  // past `max_col`. A line is broken only at a break byte seen since that line started, text
  // between double quotes is never broken, and an occurrence of `break_str` already in the
  // text (ASCII case ignored) counts as a break. The break bytes that follow a break point
  // are not dropped: they begin the next line. A stretch without break bytes stays whole.
  static std::string WrapHeaderText(std::string_view text, std::string_view break_str,
                                    std::string_view break_chars, int max_col);

 private:
  std::string name_value_separator_ = ": ";
  bool case_sensitive_names_ = false;
  bool unfold_lines_ = true;
  bool fold_lines_ = true;
  int fold_length_ = 78;
};

}  // namespace message
