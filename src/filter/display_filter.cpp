/*
 * Compiles a display filter written in a Wireshark-like syntax and tests packets against it. Parse
 * runs three passes over the text: Lexer turns it into tokens, Parser builds a Syntax tree that
 * refers to those tokens by index, and Checker resolves names through FilterFields and literals
 * into typed values, giving a tree of Node. Parser and Checker share one token vector, and Parser
 * may split range words inside it, so the indices in the tree are valid only for that vector.
 * Every error carries a byte position and length in the filter text, and FilterErrorText draws it
 * under the filter with a caret.
 */
#include "display_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vorlane {

namespace {

// Parser::Unexpected reports an unfinished filter with this text, and FilterErrorText checks for
// the same text to leave out the caret line.
constexpr std::string_view kUnexpectedEnd = "Unexpected end of filter expression.";

// ---- tokens -------------------------------------------------------------------

enum class Tok {
  Word,    // a field name, a keyword or an unquoted literal
  String,  // "..." (value: the bytes, escapes read)
  Char,    // 'c' (value: the one byte)
  LParen,
  RParen,
  LBrace,
  RBrace,
  Comma,
  And,
  Or,
  Not,
  Compare,  // op says which
  Contains,
  Matches,
  In,
  // Parser::Unexpected reports this token as unexpected, quoting its one character.
  Stray,  // a character no token starts with ('=', '&', '@', ...)
  End,
  Error,  // a word the lexer could not read; message in `value`
};

// AnyEq matches when some occurrence of the field equals the value, AllEq when every occurrence
// does, AllNe when none does, and AnyNe when some occurrence differs. Lt, Le, Gt and Ge need only
// some occurrence to relate.
enum class Op { AnyEq, AllNe, AllEq, AnyNe, Lt, Le, Gt, Ge };

// pos and len are byte offsets into the filter text, and every error drawn from a token points at
// that span.
struct Token {
  Tok kind = Tok::End;
  std::size_t pos = 0;
  std::size_t len = 0;
  std::string value;  // String/Char: decoded; Error: the message
  Op op = Op::AnyEq;
};

// Because '.', ':', '-', '+' and '/' count as word characters, dotted field names, byte strings
// such as aa:bb, signed numbers such as -5 and ranges such as 1..5 are each read as a single word.
bool IsWordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == ':' || c == '+' || c == '/';
}

struct Keyword {
  std::string_view word;
  Tok kind;
  Op op;
};

// Keywords match only in this exact lower case, so "AND" is read as a plain word.
constexpr Keyword kKeywords[] = {
    {"and", Tok::And, Op::AnyEq},      {"or", Tok::Or, Op::AnyEq},          {"not", Tok::Not, Op::AnyEq},
    {"eq", Tok::Compare, Op::AnyEq},   {"any_eq", Tok::Compare, Op::AnyEq}, {"ne", Tok::Compare, Op::AllNe},
    {"all_ne", Tok::Compare, Op::AllNe}, {"all_eq", Tok::Compare, Op::AllEq}, {"any_ne", Tok::Compare, Op::AnyNe},
    {"lt", Tok::Compare, Op::Lt},      {"le", Tok::Compare, Op::Le},        {"gt", Tok::Compare, Op::Gt},
    {"ge", Tok::Compare, Op::Ge},      {"contains", Tok::Contains, Op::AnyEq}, {"matches", Tok::Matches, Op::AnyEq},
    {"in", Tok::In, Op::AnyEq},
};

struct Symbol {
  std::string_view text;
  Tok kind;
  Op op;
};

// Longest first, so "===" is not read as "==" and "=".
constexpr Symbol kSymbols[] = {
    {"===", Tok::Compare, Op::AllEq}, {"!==", Tok::Compare, Op::AnyNe}, {"==", Tok::Compare, Op::AnyEq},
    {"!=", Tok::Compare, Op::AllNe},  {"~=", Tok::Compare, Op::AnyNe},  {"<=", Tok::Compare, Op::Le},
    {">=", Tok::Compare, Op::Ge},     {"&&", Tok::And, Op::AnyEq},      {"||", Tok::Or, Op::AnyEq},
    {"<", Tok::Compare, Op::Lt},      {">", Tok::Compare, Op::Gt},      {"!", Tok::Not, Op::AnyEq},
    {"~", Tok::Matches, Op::AnyEq},   {"(", Tok::LParen, Op::AnyEq},    {")", Tok::RParen, Op::AnyEq},
    {"{", Tok::LBrace, Op::AnyEq},    {"}", Tok::RBrace, Op::AnyEq},    {",", Tok::Comma, Op::AnyEq},
};

// Gives -1 both for a non-digit and for a digit too large for the base. For example, '8' in base 8
// gives -1 and 'F' in base 16 gives 15.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Every token up to End, or up to the first Error (which ends the list).
  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      Token token = Next();
      const Tok kind = token.kind;
      tokens.push_back(std::move(token));
      if (kind == Tok::End || kind == Tok::Error) return tokens;
    }
  }

 private:
  Token Next() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
    Token token;
    token.pos = at_;
    // At the end of the text the default token is End, placed at the text's length with length 0.
    if (at_ >= text_.size()) return token;
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') return Quoted(token, false);
    // The r" check runs before words are read, because 'r' is itself a word character and would
    // otherwise take the r apart from its string.
    if (c == 'r' && at_ + 1 < text_.size() && text_[at_ + 1] == '"') return Quoted(token, true);
    if (c == '\'') return CharConstant(token);
    for (const Symbol& symbol : kSymbols) {
      if (text_.substr(at_).starts_with(symbol.text)) {
        token.kind = symbol.kind;
        token.op = symbol.op;
        token.len = symbol.text.size();
        at_ += token.len;
        return token;
      }
    }
    if (IsWordChar(c)) {
      std::size_t end = at_;
      while (end < text_.size() && IsWordChar(static_cast<unsigned char>(text_[end]))) ++end;
      token.kind = Tok::Word;
      token.len = end - at_;
      const std::string_view word = text_.substr(at_, token.len);
      for (const Keyword& keyword : kKeywords) {
        if (word == keyword.word) {
          token.kind = keyword.kind;
          token.op = keyword.op;
        }
      }
      at_ = end;
      return token;
    }
    // Control characters and bytes of 0x7F or above, which includes every UTF-8 byte, are errors
    // outside quotes. Any other printable character that starts nothing, such as a lone '=' or
    // '&', becomes a Stray token.
    if (c < 0x20 || c >= 0x7F) {
      return Fail(token, 1, "Non-printable ASCII characters may only appear inside double-quotes.");
    }
    token.kind = Tok::Stray;
    token.len = 1;
    at_ += 1;
    return token;
  }

  Token Fail(Token token, std::size_t len, std::string message) {
    token.kind = Tok::Error;
    token.len = len;
    token.value = std::move(message);
    return token;
  }

  // One escape after the backslash at `at_`: appends the byte, moves on;
  // an error token when it is not an escape.
  std::optional<Token> Escape(std::string& out) {
    const std::size_t start = at_;
    Token bad;
    bad.pos = start;
    if (at_ + 1 >= text_.size()) return std::nullopt;  // the missing quote says it
    const char e = text_[at_ + 1];
    // The two strings run in parallel: the escape letter's index in kSimple picks the byte in
    // kMeaning. For example, 'n' is at index 6 in both, which gives a newline.
    static constexpr std::string_view kSimple = "'\"\\abfnrtv";
    static constexpr std::string_view kMeaning = "'\"\\\a\b\f\n\r\t\v";
    if (const std::size_t k = kSimple.find(e); k != std::string_view::npos) {
      out += kMeaning[k];
      at_ += 2;
      return std::nullopt;
    }
    // Takes one or two hex digits after \x. "\x41" gives 0x41, while in "\x4g" the escape gives
    // 0x04 and 'g' stays an ordinary character. "\x" with no digit at all is an error two bytes
    // long.
    if (e == 'x') {
      std::size_t end = at_ + 2;
      int value = 0;
      while (end < text_.size() && end < at_ + 4 && DigitValue(text_[end], 16) >= 0) {
        value = value * 16 + DigitValue(text_[end], 16);
        ++end;
      }
      if (end == at_ + 2) return Fail(bad, 2, "\\x is not a valid character escape sequence");
      out += static_cast<char>(value);
      at_ = end;
      return std::nullopt;
    }
    // Takes up to three octal digits, starting with the one right after the backslash. "\101"
    // gives 65, but "\777" is 511, which the error below covers with all four characters.
    if (e >= '0' && e <= '7') {
      std::size_t end = at_ + 1;
      int value = 0;
      while (end < text_.size() && end < at_ + 4 && DigitValue(text_[end], 8) >= 0) {
        value = value * 8 + DigitValue(text_[end], 8);
        ++end;
      }
      if (value > 255) {
        return Fail(bad, end - start, std::string(text_.substr(start, end - start)) + " is larger than 255.");
      }
      out += static_cast<char>(value);
      at_ = end;
      return std::nullopt;
    }
    // A UTF-8 character after the backslash is named whole.
    std::size_t end = at_ + 2;
    while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
    return Fail(bad, end - start,
                std::string(text_.substr(start, end - start)) + " is not a valid character escape sequence");
  }

  // The token keeps its position at the opening quote, or at the r of a raw string, and its length
  // runs to the closing quote inclusive.
  Token Quoted(Token token, bool raw) {
    at_ += raw ? 2 : 1;
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        if (raw) {
          // A raw string keeps its backslashes; one still escapes a quote.
          value += '\\';
          if (at_ + 1 < text_.size()) value += text_[at_ + 1];
          at_ += 2;
          continue;
        }
        // A trailing backslash jumps to the end, so the missing-quote error is reported rather
        // than an escape error.
        if (at_ + 1 >= text_.size()) {
          at_ = text_.size();
          break;
        }
        if (std::optional<Token> error = Escape(value)) return std::move(*error);
        continue;
      }
      value += text_[at_++];
    }
    // An unclosed string is reported at the end of the text with length 0.
    if (at_ >= text_.size()) {
      Token missing;
      missing.pos = text_.size();
      return Fail(missing, 0, "The final quote was missing from a quoted string.");
    }
    ++at_;
    token.kind = Tok::String;
    token.len = at_ - token.pos;
    token.value = std::move(value);
    return token;
  }

  // The value must come to exactly one byte once escapes are read. For example, '\x41' and 'A' are
  // accepted, '' is empty, and 'ab' or a two-byte UTF-8 character is too long; these errors cover
  // the whole constant including its quotes.
  Token CharConstant(Token token) {
    ++at_;
    std::string value;
    while (at_ < text_.size() && text_[at_] != '\'') {
      if (text_[at_] == '\\') {
        if (at_ + 1 >= text_.size()) {
          at_ = text_.size();
          break;
        }
        if (std::optional<Token> error = Escape(value)) return std::move(*error);
        continue;
      }
      value += text_[at_++];
    }
    if (at_ >= text_.size()) {
      Token missing;
      missing.pos = text_.size();
      return Fail(missing, 0, "The final quote was missing from a quoted string.");
    }
    ++at_;
    token.len = at_ - token.pos;
    const std::string written(text_.substr(token.pos, token.len));
    if (value.empty()) return Fail(token, token.len, "Empty character constant.");
    if (value.size() > 1) return Fail(token, token.len, written + " is too long to be a valid character constant.");
    token.kind = Tok::Char;
    token.value = std::move(value);
    return token;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// ---- the syntax tree ------------------------------------------------------------

// What the parser reads before the fields are looked up.
struct Syntax {
  // Children hold the operands of And and Or, or the single operand of Not; a Test has none.
  enum Kind { And, Or, Not, Test } kind = Test;
  std::vector<Syntax> children;
  // Test: the left token, and what follows it, if anything.
  std::size_t left = 0;  // token index
  enum Relation { Present, Compare, Contains, In } relation = Present;
  std::size_t opToken = 0;
  std::size_t right = 0;  // Compare, Contains: token index
  // In: each element's low and high token (equal when not a range).
  std::vector<std::pair<std::size_t, std::size_t>> set;
};

struct SyntaxError {
  FilterError error;
};

// A recursive descent parser in which Expression reads "or", Conjunction reads "and", and Unary
// reads "not" and parentheses. "and" binds tighter than "or", and runs of either become one node
// with many children, so "a or b and c or d" gives Or[a, And[b, c], d].
class Parser {
 public:
  Parser(std::string_view text, std::vector<Token>& tokens) : text_(text), tokens_(tokens) {}

  // Tokens left after a complete expression are an error; for example, "a b" reports that "b" was
  // unexpected.
  std::variant<Syntax, FilterError> Run() {
    Syntax root;
    if (!Expression(root)) return *error_;
    if (Peek().kind != Tok::End) {
      Unexpected(at_);
      return *error_;
    }
    return root;
  }

  std::string_view TextOf(std::size_t index) const { return text_.substr(tokens_[index].pos, tokens_[index].len); }

 private:
  const Token& Peek() const { return tokens_[at_]; }

  // Always returns false so that a caller can write return Unexpected(...). An Error token passes
  // on the lexer's own message, and End is reported at the end of the text with length 0.
  bool Unexpected(std::size_t index) {
    const Token& token = tokens_[index];
    if (token.kind == Tok::Error) {
      error_ = FilterError{token.value, token.pos, token.len};
    } else if (token.kind == Tok::End) {
      error_ = FilterError{std::string(kUnexpectedEnd), text_.size(), 0};
    } else {
      error_ = FilterError{"\"" + std::string(TextOf(index)) + "\" was unexpected in this context.", token.pos,
                           token.len};
    }
    return false;
  }

  // After a '(' or a negation: one level deeper, the token just read.
  bool Deeper() {
    if (++depth_ <= kMaxFilterDepth) return true;
    const Token& token = tokens_[at_ - 1];
    error_ = FilterError{"The filter nests more than " + std::to_string(kMaxFilterDepth) + " levels deep.",
                         token.pos, token.len};
    return false;
  }

  // With no "or" present, the conjunction is returned as it is, without an Or node around it.
  bool Expression(Syntax& out) {
    Syntax first;
    if (!Conjunction(first)) return false;
    if (Peek().kind != Tok::Or) {
      out = std::move(first);
      return true;
    }
    out.kind = Syntax::Or;
    out.children.push_back(std::move(first));
    while (Peek().kind == Tok::Or) {
      ++at_;
      Syntax next;
      if (!Conjunction(next)) return false;
      out.children.push_back(std::move(next));
    }
    return true;
  }

  bool Conjunction(Syntax& out) {
    Syntax first;
    if (!Unary(first)) return false;
    if (Peek().kind != Tok::And) {
      out = std::move(first);
      return true;
    }
    out.kind = Syntax::And;
    out.children.push_back(std::move(first));
    while (Peek().kind == Tok::And) {
      ++at_;
      Syntax next;
      if (!Unary(next)) return false;
      out.children.push_back(std::move(next));
    }
    return true;
  }

  bool Unary(Syntax& out) {
    // "not" applies to the next unary item, so "not not a" gives Not[Not[a]], and each "not"
    // counts one level.
    if (Peek().kind == Tok::Not) {
      ++at_;
      if (!Deeper()) return false;
      out.kind = Syntax::Not;
      out.children.emplace_back();
      const bool ok = Unary(out.children.back());
      --depth_;
      return ok;
    }
    if (Peek().kind == Tok::LParen) {
      ++at_;
      if (!Deeper()) return false;
      // A group is parsed straight into out, so parentheses add no node of their own.
      if (!Expression(out)) return false;
      --depth_;
      // The error points at the token found where ')' was expected.
      if (Peek().kind != Tok::RParen) return Unexpected(at_);
      ++at_;
      return true;
    }
    return Test(out);
  }

  static bool IsValue(Tok kind) { return kind == Tok::Word || kind == Tok::String || kind == Tok::Char; }

  bool Value(std::size_t& index) {
    if (!IsValue(Peek().kind)) return Unexpected(at_);
    index = at_++;
    return true;
  }

  // A value followed by no operator is a presence test, as in "foo" alone. A regular-expression
  // operator ("~" or "matches") is refused, and the error covers the operator.
  bool Test(Syntax& out) {
    out.kind = Syntax::Test;
    if (!Value(out.left)) return false;
    const Tok next = Peek().kind;
    if (next == Tok::Compare || next == Tok::Contains) {
      out.relation = next == Tok::Compare ? Syntax::Compare : Syntax::Contains;
      out.opToken = at_++;
      return Value(out.right);
    }
    if (next == Tok::Matches) {
      error_ = FilterError{"\"" + std::string(TextOf(at_)) + "\" (regular expressions) is not supported here.",
                           Peek().pos, Peek().len};
      return false;
    }
    if (next == Tok::In) {
      out.relation = Syntax::In;
      out.opToken = at_++;
      return Set(out);
    }
    return true;
  }

  // A word "a..b", "a..", "..b" or ".." is split into its sides: the
  // tokens list grows by the pieces, so that errors point into the word.
  void SplitRange(std::size_t index) {
    Token& token = tokens_[index];
    if (token.kind != Tok::Word) return;
    const std::string_view word = TextOf(index);
    const std::size_t dots = word.find("..");
    if (dots == std::string_view::npos) return;
    std::vector<Token> pieces;
    if (dots > 0) pieces.push_back(Token{Tok::Word, token.pos, dots, {}, Op::AnyEq});
    pieces.push_back(Token{Tok::Word, token.pos + dots, 2, "..", Op::AnyEq});
    if (dots + 2 < word.size()) pieces.push_back(Token{Tok::Word, token.pos + dots + 2, word.size() - dots - 2, {}, Op::AnyEq});
    tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(index));
    tokens_.insert(tokens_.begin() + static_cast<std::ptrdiff_t>(index), pieces.begin(), pieces.end());
  }

  bool IsDots(std::size_t index) const { return tokens_[index].kind == Tok::Word && tokens_[index].value == ".."; }

  // Reads "{1, 3..5, x}" as the pairs (1,1), (3,5) and (x,x). A leading "..", a trailing "a.." and
  // "{}" are all errors. In "1..5..7", the second split leaves ".." after 5, which is reported.
  bool Set(Syntax& out) {
    if (Peek().kind != Tok::LBrace) return Unexpected(at_);
    ++at_;
    for (;;) {
      SplitRange(at_);
      std::size_t low = 0;
      // When Value fails it has already recorded its error; a leading ".." has not, so it is
      // reported here.
      if (IsDots(at_) || !Value(low)) return error_ ? false : Unexpected(at_);
      std::size_t high = low;
      SplitRange(at_);
      if (IsDots(at_)) {
        ++at_;
        SplitRange(at_);
        if (IsDots(at_) || !Value(high)) return error_ ? false : Unexpected(at_);
        SplitRange(at_);
        if (IsDots(at_)) return Unexpected(at_);
      }
      out.set.emplace_back(low, high);
      if (Peek().kind == Tok::Comma) {
        ++at_;
        continue;
      }
      if (Peek().kind == Tok::RBrace) {
        ++at_;
        return true;
      }
      return Unexpected(at_);
    }
  }

  std::string_view text_;
  std::vector<Token>& tokens_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  // Only the first error is kept, and parsing stops as soon as it is set.
  std::optional<FilterError> error_;
};

// ---- fields and values ------------------------------------------------------------

bool IsInteger(FilterType type) { return type == FilterType::Unsigned || type == FilterType::Signed; }

// Unsigned and Signed fields may be compared with one another.
bool Compatible(FilterType a, FilterType b) {
  return a == b || (IsInteger(a) && IsInteger(b));
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A number as Wireshark reads one: decimal, 0x hex, 0b binary, 0 octal,
// with an optional sign. Unset when it is not a number; `overflow` when it
// is one beyond 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view word, bool& overflow) {
  overflow = false;
  bool negative = false;
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  int base = 10;
  if (word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0' && (word[1] == 'b' || word[1] == 'B')) {
    base = 2;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : word) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    // This tests whether value * base + digit would pass the uint64 maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) {
      overflow = true;
    }
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  if (overflow) return std::nullopt;
  // Past what a 64-bit signed value holds is past every field's range.
  constexpr std::uint64_t kBig = std::uint64_t{1} << 62;
  // Values are capped at 2^62 so that the negation below fits in int64. InRange reads at most 4
  // bytes of width, so a capped value is still too big for every field.
  if (value > kBig) value = kBig;
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// Bytes written as hex pairs with ':', '.' or '-' between them, as hex
// digits run together, or as one byte's 0xNN.
std::optional<std::string> ParseByteString(std::string_view word) {
  std::string bytes;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') && word.size() <= 4) {
    int value = 0;
    for (const char c : word.substr(2)) {
      if (DigitValue(c, 16) < 0) return std::nullopt;
      value = value * 16 + DigitValue(c, 16);
    }
    return std::string(1, static_cast<char>(value));
  }
  const bool separated = word.find_first_of(":.-") != std::string_view::npos;
  if (!separated) {
    if (word.empty() || word.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < word.size(); i += 2) {
      if (DigitValue(word[i], 16) < 0 || DigitValue(word[i + 1], 16) < 0) return std::nullopt;
      bytes += static_cast<char>(DigitValue(word[i], 16) * 16 + DigitValue(word[i + 1], 16));
    }
    return bytes;
  }
  const char separator = word[word.find_first_of(":.-")];
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(word.find(separator, at), word.size());
    const std::string_view pair = word.substr(at, end - at);
    if (pair.empty() || pair.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : pair) {
      if (DigitValue(c, 16) < 0) return std::nullopt;
      value = value * 16 + DigitValue(c, 16);
    }
    bytes += static_cast<char>(value);
    if (end == word.size()) return bytes;
    at = end + 1;
  }
}

// The comparison ignores ASCII case, using std::tolower in the C locale.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- the checked tree ---------------------------------------------------------------

struct Operand {
  // When field is set, low and high go unused and the comparison is made against every occurrence
  // of that other field.
  const FilterField* field = nullptr;  // another field: every occurrence
  FilterValue low;
  FilterValue high;  // In: the range's end (equal to low when not a range)
};

// The field pointers point into the FilterFields given to Parse, and Evaluate dereferences them,
// so those fields must outlive the filter.
struct DisplayFilter::Node {
  enum Kind { And, Or, Not, Present, Compare, Contains, In } kind = Present;
  std::vector<std::unique_ptr<Node>> children;
  const FilterField* field = nullptr;
  Op op = Op::AnyEq;
  std::vector<Operand> operands;
};

namespace {

// Turns the Syntax tree into Nodes: names are looked up in fields_ and literals are converted to
// the left field's type. Only the first Fail is kept. Some paths still return a node after an
// error, so Parse looks at error instead of the returned pointer.
class Checker {
 public:
  Checker(std::string_view text, const std::vector<Token>& tokens, const FilterFields& fields)
      : text_(text), tokens_(tokens), fields_(fields) {}

  std::optional<FilterError> error;

  std::unique_ptr<DisplayFilter::Node> Check(const Syntax& syntax) {
    auto node = std::make_unique<DisplayFilter::Node>();
    switch (syntax.kind) {
      case Syntax::And:
      case Syntax::Or:
      case Syntax::Not:
        node->kind = syntax.kind == Syntax::And  ? DisplayFilter::Node::And
                     : syntax.kind == Syntax::Or ? DisplayFilter::Node::Or
                                                 : DisplayFilter::Node::Not;
        for (const Syntax& child : syntax.children) {
          node->children.push_back(Check(child));
          if (error) return nullptr;
        }
        return node;
      case Syntax::Test: break;
    }
    const Token& left = tokens_[syntax.left];
    // Only an unquoted word can name a field; "ip" in quotes is never looked up.
    const FilterField* field = left.kind == Tok::Word ? fields_.Find(TextOf(syntax.left)) : nullptr;
    node->field = field;
    switch (syntax.relation) {
      case Syntax::Present:
        node->kind = DisplayFilter::Node::Present;
        if (!field) Fail(syntax.left, std::string(TextOf(syntax.left)) + " is neither a field nor a protocol name.");
        return node;
      case Syntax::Compare:
      case Syntax::Contains: {
        const bool contains = syntax.relation == Syntax::Contains;
        node->kind = contains ? DisplayFilter::Node::Contains : DisplayFilter::Node::Compare;
        node->op = tokens_[syntax.opToken].op;
        const std::string opText(TextOf(syntax.opToken));
        if (!field) {
          // A symbol operator is quoted in the message and a keyword is not, giving for example
          // Left side of "==" but Left side of contains.
          Fail(syntax.left, "Left side of " + (contains ? opText : Quote(opText)) +
                                " expression must be a field or function, not " + std::string(TextOf(syntax.left)) +
                                ".");
          return nullptr;
        }
        const bool canContain = field->type == FilterType::String || field->type == FilterType::Bytes;
        // Label fields cannot be compared at all, and contains accepts only String and Bytes
        // fields.
        if (field->type == FilterType::Label || (contains && !canContain)) {
          Fail(syntax.left, field->name + " (type=" + FilterTypeText(*field) + ") cannot participate in " + opText +
                                " comparison.");
          return nullptr;
        }
        Operand operand;
        // The right side may name another field here. high copies low so that every Operand has
        // the same shape.
        if (!Resolve(*field, syntax.right, operand, true)) return nullptr;
        operand.high = operand.low;
        node->operands.push_back(std::move(operand));
        return node;
      }
      case Syntax::In: {
        node->kind = DisplayFilter::Node::In;
        if (!field) {
          Fail(syntax.left, "Only a field may be tested for membership in a set.");
          return nullptr;
        }
        if (field->type == FilterType::Label) {
          Fail(syntax.left, field->name + " (type=" + FilterTypeText(*field) + ") cannot participate in == comparison.");
          return nullptr;
        }
        // Set elements must be literals. A range's end is resolved on its own and only its low
        // value is kept, and a range whose low is above its high matches nothing in Evaluate.
        for (const auto& [low, high] : syntax.set) {
          Operand operand;
          if (!Resolve(*field, low, operand, false)) return nullptr;
          Operand end;
          if (!Resolve(*field, high, end, false)) return nullptr;
          operand.high = std::move(end.low);
          node->operands.push_back(std::move(operand));
        }
        return node;
      }
    }
    return node;
  }

 private:
  std::string_view TextOf(std::size_t index) const { return text_.substr(tokens_[index].pos, tokens_[index].len); }

  void Fail(std::size_t index, std::string message) {
    if (!error) error = FilterError{std::move(message), tokens_[index].pos, tokens_[index].len};
  }

  // The first name in valueNames that matches, ignoring case, wins.
  bool ValueName(const FilterField& field, std::string_view word, std::int64_t& value) const {
    for (const auto& [number, name] : field.valueNames) {
      if (SameWord(name, word)) {
        value = number;
        return true;
      }
    }
    return false;
  }

  // Width counts at most 4 bytes. For example, unsigned width 1 allows 0..255, signed width 2
  // allows -32768..32767, and unsigned width 8 is held to 4294967295. Character constants and
  // value names are taken without this check.
  bool InRange(const FilterField& field, std::size_t index, std::int64_t value) {
    const unsigned bits = std::min(field.width, 4u) * 8;
    if (field.type == FilterType::Unsigned) {
      const std::int64_t max = (std::int64_t{1} << bits) - 1;
      if (value > max) {
        Fail(index, Quote(TextOf(index)) + " too big for this field, maximum " + std::to_string(max) + ".");
        return false;
      }
    } else {
      const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
      const std::int64_t min = -max - 1;
      if (value > max) {
        Fail(index, Quote(TextOf(index)) + " too big for this field, maximum " + std::to_string(max) + ".");
        return false;
      }
      if (value < min) {
        Fail(index, Quote(TextOf(index)) + " too small for this field, minimum " + std::to_string(min) + ".");
        return false;
      }
    }
    return true;
  }

  // The right-hand token as a value of `field`'s type, or as another field.
  bool Resolve(const FilterField& field, std::size_t index, Operand& out, bool fieldAllowed) {
    const Token& token = tokens_[index];
    const std::string_view text = TextOf(index);
    if (token.kind == Tok::Word && fieldAllowed) {
      if (const FilterField* other = fields_.Find(text)) {
        if (!Compatible(field.type, other->type)) {
          Fail(index, field.name + " and " + other->name + " are not of compatible types.");
          return false;
        }
        out.field = other;
        return true;
      }
    }
    switch (field.type) {
      case FilterType::Unsigned:
      case FilterType::Signed: {
        std::int64_t value = 0;
        if (token.kind == Tok::Char) {
          out.low.number = static_cast<unsigned char>(token.value[0]);
          return true;
        }
        if (token.kind == Tok::String) {
          if (ValueName(field, token.value, value)) {
            out.low.number = value;
            return true;
          }
          Fail(index, FilterTypeText(field) + " cannot be converted from a string (" + std::string(text) + ").");
          return false;
        }
        bool overflow = false;
        if (const std::optional<std::int64_t> number = ParseInteger(text, overflow)) {
          if (!InRange(field, index, *number)) return false;
          out.low.number = *number;
          return true;
        }
        if (overflow) {
          Fail(index, Quote(text) + " causes an integer overflow.");
          return false;
        }
        if (ValueName(field, text, value)) {
          out.low.number = value;
          return true;
        }
        if (!field.valueNames.empty()) {
          Fail(index, Quote(text) + " cannot be found among the possible values for " + field.name + ".");
        } else {
          Fail(index, Quote(text) + " is not a valid number.");
        }
        return false;
      }
      case FilterType::String:
        // A plain word is taken literally, so name == abc compares with the bytes "abc".
        out.low.bytes = token.kind == Tok::Word ? std::string(text) : token.value;
        return true;
      case FilterType::Bytes: {
        // A quoted string or character constant gives its decoded bytes as they are.
        if (token.kind != Tok::Word) {
          out.low.bytes = token.value;
          return true;
        }
        if (std::optional<std::string> bytes = ParseByteString(text)) {
          out.low.bytes = std::move(*bytes);
          return true;
        }
        Fail(index, Quote(text) + " is not a valid byte string.");
        return false;
      }
      // Check rejects Label fields before this point; any other case ends in the generic error.
      case FilterType::Label: break;
    }
    Fail(index, Quote(text) + " was unexpected in this context.");
    return false;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  const FilterFields& fields_;
};

// Integers compare by number. Other values compare as byte strings, byte by byte, with a prefix
// ordering first, so "ab" < "abc".
int Order(const FilterField& field, const FilterValue& a, const FilterValue& b) {
  if (IsInteger(field.type)) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  const int c = a.bytes.compare(b.bytes);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// AnyEq and AllEq both test one occurrence for equality; Evaluate then decides whether any
// occurrence or all of them must pass.
bool Holds(Op op, int order) {
  switch (op) {
    case Op::AnyEq:
    case Op::AllEq: return order == 0;
    case Op::AllNe:
    case Op::AnyNe: return order != 0;
    case Op::Lt: return order < 0;
    case Op::Le: return order <= 0;
    case Op::Gt: return order > 0;
    case Op::Ge: return order >= 0;
  }
  return false;
}

bool Contains(const FilterValue& haystack, const FilterValue& needle) {
  // As Wireshark: nothing contains the empty value.
  return !needle.bytes.empty() && haystack.bytes.find(needle.bytes) != std::string::npos;
}

// Does the occurrence `value` stand in relation to the operand (any of a
// field's occurrences)?
template <class Test>
bool AnyRight(const FilterPacket& packet, const Operand& operand, Test test) {
  if (!operand.field) return test(operand.low, operand.high);
  for (const FilterPacket::Occurrence& o : packet.occurrences()) {
    if (o.field == operand.field && test(o.value, o.value)) return true;
  }
  return false;
}

bool Evaluate(const DisplayFilter::Node& node, const FilterPacket& packet) {
  using Node = DisplayFilter::Node;
  switch (node.kind) {
    case Node::And:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const std::unique_ptr<Node>& child) { return Evaluate(*child, packet); });
    case Node::Or:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const std::unique_ptr<Node>& child) { return Evaluate(*child, packet); });
    // A Not node always has exactly one child.
    case Node::Not: return !Evaluate(*node.children.front(), packet);
    case Node::Present: return packet.Has(*node.field);
    case Node::Compare:
    case Node::Contains:
    case Node::In: break;
  }
  // Each occurrence of the node's field is tested, and any and all gather the results. Occurrences
  // of other fields are skipped.
  const FilterField& field = *node.field;
  bool present = false;
  bool any = false;   // some occurrence relates
  bool all = true;    // every occurrence relates
  // For != (all_ne): no occurrence equals.
  for (const FilterPacket::Occurrence& o : packet.occurrences()) {
    if (o.field != node.field) continue;
    present = true;
    bool holds = false;
    // The occurrence must fall inside some element's range, ends included: with {3..5}, the value
    // 4 gives Order 1 against 3 and -1 against 5, so it holds.
    if (node.kind == Node::In) {
      holds = std::any_of(node.operands.begin(), node.operands.end(), [&](const Operand& operand) {
        return Order(field, o.value, operand.low) >= 0 && Order(field, o.value, operand.high) <= 0;
      });
    } else if (node.kind == Node::Contains) {
      holds = AnyRight(packet, node.operands.front(),
                       [&](const FilterValue& value, const FilterValue&) { return Contains(o.value, value); });
    } else if (node.op == Op::AllNe) {
      // Related here means "equal": the test holds when none is.
      holds = AnyRight(packet, node.operands.front(), [&](const FilterValue& value, const FilterValue&) {
        return Order(field, o.value, value) == 0;
      });
    } else {
      holds = AnyRight(packet, node.operands.front(), [&](const FilterValue& value, const FilterValue&) {
        return Holds(node.op, Order(field, o.value, value));
      });
    }
    any = any || holds;
    all = all && holds;
  }
  // An absent field fails every relation, so "x != 1" is false when there is no x, while "not x ==
  // 1" is true.
  if (!present) return false;
  // Without this check, "a != b" with b absent would give !any, which is true, because nothing
  // compares equal.
  if (node.kind == Node::Compare && node.operands.front().field &&
      !packet.Has(*node.operands.front().field)) {
    return false;
  }
  // With x = 1 and x = 2 in a packet: "x == 1" is true (any), "x === 1" is false (all), "x != 1"
  // is false because one is equal, and "x !== 1" is true because one differs.
  if (node.kind == Node::Compare && node.op == Op::AllNe) return !any;
  if (node.kind == Node::Compare && node.op == Op::AllEq) return all;
  return any;
}

}  // namespace

// These are defaulted here because root_ holds a unique_ptr to Node, which is complete only in
// this file.
DisplayFilter::DisplayFilter() = default;
DisplayFilter::~DisplayFilter() = default;
DisplayFilter::DisplayFilter(DisplayFilter&&) noexcept = default;
DisplayFilter& DisplayFilter::operator=(DisplayFilter&&) noexcept = default;

std::variant<DisplayFilter, FilterError> DisplayFilter::Parse(std::string_view text, const FilterFields& fields) {
  // The error starts at the limit and covers the excess. For example, a filter 5 bytes over the
  // limit is marked with a caret at the limit followed by four '~'.
  if (text.size() > kMaxFilterLength) {
    return FilterError{"The filter is longer than " + std::to_string(kMaxFilterLength) + " bytes.", kMaxFilterLength,
                       text.size() - kMaxFilterLength};
  }
  std::vector<Token> tokens = Lexer(text).Run();
  // Text that is empty or only whitespace gives a filter without a root, and that filter matches
  // every packet.
  if (tokens.size() == 1 && tokens.front().kind == Tok::End) return DisplayFilter();
  Parser parser(text, tokens);
  std::variant<Syntax, FilterError> syntax = parser.Run();
  if (FilterError* error = std::get_if<FilterError>(&syntax)) return std::move(*error);
  // The Checker is given the token vector after the parser's range splits, so the indices in the
  // Syntax tree still match it.
  Checker checker(text, tokens, fields);
  std::unique_ptr<Node> root = checker.Check(std::get<Syntax>(syntax));
  if (checker.error) return std::move(*checker.error);
  DisplayFilter filter;
  filter.root_ = std::move(root);
  return filter;
}

// With no root, every packet matches.
bool DisplayFilter::Matches(const FilterPacket& packet) const { return !root_ || Evaluate(*root_, packet); }

std::string FilterErrorText(std::string_view filter, const FilterError& error) {
  std::string text = error.message;
  // tshark shows no caret for a filter that stops short.
  if (error.message == kUnexpectedEnd) return text;
  text += "\n    ";
  text += filter;
  text += "\n    ";
  text += std::string(error.position, ' ');
  text += '^';
  if (error.length > 1) text += std::string(error.length - 1, '~');
  return text;
}

}  // namespace vorlane
