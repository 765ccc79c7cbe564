#include "ini_text.h"

namespace vorlane {

namespace {

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView Trimmed(QByteArrayView view) {
  while (!view.isEmpty() && IsBlank(view.front())) view = view.sliced(1);
  while (!view.isEmpty() && IsBlank(view.back())) view.chop(1);
  return view;
}

// The line without its '\r' and without surrounding spaces and tabs.
QByteArrayView Content(const QByteArray& line) {
  QByteArrayView view(line);
  if (view.endsWith('\r')) view.chop(1);
  return Trimmed(view);
}

bool SameName(QByteArrayView stored, QStringView wanted) {
  return QString::fromLatin1(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

bool IsLatin1(QStringView text) {
  for (const QChar c : text) {
    if (c.unicode() > 0xFF) return false;
  }
  return true;
}

// The section name of a header line ("[name]"), or nothing for other lines.
std::optional<QByteArrayView> SectionName(const QByteArray& line) {
  const QByteArrayView content = Content(line);
  if (!content.startsWith('[')) return std::nullopt;
  QByteArrayView name = content.sliced(1);
  const qsizetype close = name.indexOf(']');
  if (close >= 0) name = name.first(close);
  return Trimmed(name);
}

struct KeyLine {
  QByteArrayView key;
  QByteArrayView value;  // as stored: a carriage return inside it stays
};

// Key and value of a "key=value" line; comments and other lines give nothing.
std::optional<KeyLine> ParseKeyLine(const QByteArray& line) {
  const QByteArrayView content = Content(line);
  if (content.startsWith(';') || content.startsWith('[')) return std::nullopt;
  const qsizetype eq = content.indexOf('=');
  if (eq < 0) return std::nullopt;
  return KeyLine{Trimmed(content.first(eq)), Trimmed(content.sliced(eq + 1))};
}

// Each CR and each LF becomes one space, so the value stays on its line and
// keeps its length.
QByteArray OneLine(QByteArray value) {
  value.replace('\r', ' ');
  value.replace('\n', ' ');
  return value;
}

}  // namespace

IniText IniText::FromBytes(const QByteArray& input) {
  IniText text;
  QByteArrayView bytes(input);
  if (bytes.startsWith(kByteOrderMark)) {
    text.byteOrderMark_ = true;
    bytes = bytes.sliced(kByteOrderMark.size());
  }
  if (bytes.isEmpty()) return text;
  const qsizetype firstNewline = bytes.indexOf('\n');
  text.crlf_ = firstNewline < 0 || (firstNewline > 0 && bytes.at(firstNewline - 1) == '\r');
  text.lines_ = bytes.toByteArray().split('\n');
  if (bytes.endsWith('\n')) {
    text.lines_.removeLast();  // the empty piece after the final line break
  } else {
    text.lastLineUnterminated_ = true;
  }
  return text;
}

QByteArray IniText::ToBytes() const {
  QByteArray out;
  if (byteOrderMark_) out.append(kByteOrderMark);
  for (const QByteArray& line : lines_) {
    out.append(line);
    out.append('\n');
  }
  if (lastLineUnterminated_ && !lines_.isEmpty()) out.chop(1);
  return out;
}

// A line added after a last line that had no break gives it one, in the
// file's own style.
void IniText::InsertLine(qsizetype at, const QByteArray& line) {
  if (at == lines_.size() && lastLineUnterminated_) {
    lastLineUnterminated_ = false;
    if (crlf_ && !lines_.isEmpty() && !lines_.last().endsWith('\r')) lines_.last().append('\r');
  }
  lines_.insert(at, line);
}

qsizetype IniText::FindSection(QStringView section) const {
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_.at(i));
    if (name && SameName(*name, section)) return i;
  }
  return -1;
}

qsizetype IniText::SectionEnd(qsizetype header) const {
  for (qsizetype i = header + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_.at(i))) return i;
  }
  return lines_.size();
}

qsizetype IniText::FindKey(qsizetype header, QStringView key) const {
  const qsizetype end = SectionEnd(header);
  for (qsizetype i = header + 1; i < end; ++i) {
    const auto entry = ParseKeyLine(lines_.at(i));
    if (entry && SameName(entry->key, key)) return i;
  }
  return -1;
}

std::optional<QString> IniText::Value(QStringView section, QStringView key) const {
  const qsizetype header = FindSection(section);
  if (header < 0) return std::nullopt;
  const qsizetype line = FindKey(header, key);
  if (line < 0) return std::nullopt;
  // What a save of this value would store: a stray CR is a space, and the
  // blanks it uncovers are not part of the value.
  const QByteArray stored = OneLine(ParseKeyLine(lines_.at(line))->value.toByteArray());
  return QString::fromLatin1(Trimmed(stored));
}

bool IniText::SetValue(QStringView section, QStringView key, const QString& value) {
  if (!IsLatin1(section) || !IsLatin1(key) || !IsLatin1(value)) return false;
  const QByteArray ending = crlf_ ? QByteArray("\r") : QByteArray();
  const QByteArray oneLine = OneLine(value.toLatin1());

  const qsizetype header = FindSection(section);
  if (header < 0) {
    if (!lines_.isEmpty() && !Content(lines_.last()).isEmpty()) InsertLine(lines_.size(), ending);
    InsertLine(lines_.size(), '[' + section.toLatin1() + ']' + ending);
    InsertLine(lines_.size(), key.toLatin1() + '=' + oneLine + ending);
    return true;
  }
  const qsizetype line = FindKey(header, key);
  if (line >= 0) {
    // Keep the key as the file spells it and the line's own ending.
    const QByteArray& old = lines_.at(line);
    const QByteArray oldEnding = old.endsWith('\r') ? QByteArray("\r") : QByteArray();
    const QByteArray storedKey = ParseKeyLine(old)->key.toByteArray();
    lines_[line] = storedKey + '=' + oneLine + oldEnding;
    return true;
  }
  // A new key goes after the section's last entry, so comments that head the
  // next section stay with it.
  qsizetype insertAt = header + 1;
  const qsizetype end = SectionEnd(header);
  for (qsizetype i = header + 1; i < end; ++i) {
    if (ParseKeyLine(lines_.at(i))) insertAt = i + 1;
  }
  InsertLine(insertAt, key.toLatin1() + '=' + oneLine + ending);
  return true;
}

}  // namespace vorlane
