/*
 * Reads a query in one pass from left to right into a class name and an optional equality
 * condition. ParseWql drives a Scanner whose position is the only parsing state: each step skips
 * whitespace, then tries to take one token. Nothing backtracks, so the first token that does not
 * fit ends the parse with nullopt.
 */
#include "wmi/posix/wql_query.h"

#include "wmi/posix/fixture_tree.h"

namespace vantrel::wmi {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_]))
      ++pos_;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  // A keyword must end at a space or the end of the text (or, for "*" and "=", anywhere).
  bool Keyword(std::string_view word) {
    SkipSpace();
    // The subtraction cannot wrap, because pos_ never passes the end of the text.
    if (text_.size() - pos_ < word.size() ||
        !fixture::EqualFold(text_.substr(pos_, word.size()), word)) {
      return false;
    }
    const size_t end = pos_ + word.size();
    // "SELECT*FROM A" parses, since "*" is not an identifier character, while "FROMA" is not taken
    // as FROM.
    if (IsIdentChar(word.back()) && end < text_.size() && IsIdentChar(text_[end])) return false;
    pos_ = end;
    return true;
  }
  std::optional<std::string> Identifier() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
      ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }
  std::optional<std::string> Literal() {
    SkipSpace();
    if (pos_ == text_.size() || text_[pos_] != '\'') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\'') return out;
      // 'a\'b' yields a'b. A doubled quote is no escape: 'a''b' ends after a, and ParseWql then
      // rejects the rest.
      if (c == '\\') {
        if (pos_ == text_.size()) return std::nullopt;
        out += text_[pos_++];
      } else {
        out += c;
      }
    }
    return std::nullopt;  // unterminated
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<WqlQuery> ParseWql(std::string_view text) {
  Scanner in(text);
  if (!in.Keyword("SELECT") || !in.Keyword("*") || !in.Keyword("FROM")) return std::nullopt;
  WqlQuery query;
  auto cls = in.Identifier();
  if (!cls) return std::nullopt;
  query.className = std::move(*cls);
  if (in.AtEnd()) return query;
  if (!in.Keyword("WHERE")) return std::nullopt;
  auto property = in.Identifier();
  if (!property || !in.Keyword("=")) return std::nullopt;
  auto literal = in.Literal();
  // Text after the literal, such as a second condition, rejects the whole query instead of being
  // ignored.
  if (!literal || !in.AtEnd()) return std::nullopt;
  query.where = WqlQuery::Condition{std::move(*property), std::move(*literal)};
  return query;
}

}  // namespace vantrel::wmi
