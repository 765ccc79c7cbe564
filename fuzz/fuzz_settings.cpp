// Arbitrary bytes as a settings file, loaded as the window loads it, the
// fourteen values set to texts taken from the same bytes, saved and loaded
// again: every value reads back as stored, a value that cannot be stored
// leaves the old one, and every line that is not ours comes back byte for
// byte, in order, with the byte order mark (or its absence) kept.
//
// The whole input is the file, so any settings file is a seed.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#include "settings/settings_file.h"

namespace {

struct Row {
  const char16_t* section;
  const char16_t* key;
};

constexpr Row kRows[] = {
    {u"IP", u"IP_Address"},  {u"IP", u"TCP_Port"},   {u"Login", u"User"},    {u"Login", u"PW"},
    {u"Input", u"Board"},    {u"Input", u"Port"},    {u"Input", u"IP"},      {u"Input", u"UDP"},
    {u"Input", u"Program"},  {u"Output", u"Board"},  {u"Output", u"Port"},   {u"Output", u"IP"},
    {u"Output", u"UDP"},     {u"Output", u"Program"},
};

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray TrimmedBlanks(QByteArray text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && IsBlank(text.at(from))) ++from;
  while (to > from && IsBlank(text.at(to - 1))) --to;
  return text.mid(from, to - from);
}

// What a stored value reads back as: line breaks became spaces, and blanks
// at either end are not part of a value.
QString Stored(const QString& value) {
  QByteArray bytes = value.toLatin1();
  bytes.replace('\r', ' ').replace('\n', ' ');
  return QString::fromLatin1(TrimmedBlanks(bytes));
}

bool IsLatin1(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A text taken from the input for row `row`; now and then with a character
// the file cannot hold.
QString ValueFor(std::size_t row, const QByteArray& data) {
  if (data.isEmpty()) return QString::number(row);
  const auto n = static_cast<std::size_t>(data.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data.at(static_cast<qsizetype>(i % n))); };
  const std::size_t start = (row * 131 + byte(row)) % n;
  const std::size_t length = std::min<std::size_t>(n - start, byte(row * 7 + 1) % 24);
  QString value = QString::fromLatin1(data.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(length)));
  if ((byte(row * 3 + 2) & 0x3F) == 0x3F) value.insert(value.size() / 2, QChar(0x20AC));
  return value;
}

QList<QByteArray> Lines(QByteArray bytes) {
  if (bytes.startsWith(kByteOrderMark)) bytes.remove(0, kByteOrderMark.size());
  if (bytes.isEmpty()) return {};
  QList<QByteArray> lines = bytes.split('\n');
  if (bytes.endsWith('\n')) lines.removeLast();
  return lines;
}

QByteArray Content(QByteArray line) {
  if (line.endsWith('\r')) line.chop(1);
  return TrimmedBlanks(line);
}

// The key of a "key=value" line that names one of our keys, else empty.
QByteArray OurKey(const QByteArray& line) {
  const QByteArray content = Content(line);
  if (content.startsWith(';') || content.startsWith('[')) return {};
  const qsizetype eq = content.indexOf('=');
  if (eq < 0) return {};
  const QByteArray key = TrimmedBlanks(content.left(eq));
  for (const Row& row : kRows) {
    if (QString::fromLatin1(key).compare(QString::fromUtf16(row.key), Qt::CaseInsensitive) == 0) return key.toLower();
  }
  return {};
}

// Lines the save may add: blank ones, our section headers, our keys.
bool MayBeAdded(const QByteArray& line) {
  const QByteArray content = Content(line);
  if (content.isEmpty() || !OurKey(line).isEmpty()) return true;
  if (!content.startsWith('[')) return false;
  for (const Row& row : kRows) {
    if (content == "[" + QString::fromUtf16(row.section).toLatin1() + "]") return true;
  }
  return false;
}

// The saved lines are the loaded ones with some of our key lines replaced
// (same key) and some of our lines added; nothing else changes.
void CheckForeignLinesKept(const QByteArray& before, const QByteArray& after) {
  const QList<QByteArray> in = Lines(before);
  const QList<QByteArray> out = Lines(after);
  const bool unterminated = !in.isEmpty() && !before.endsWith('\n');
  qsizetype i = 0;
  for (qsizetype j = 0; j < out.size(); ++j) {
    const bool lastIn = i == in.size() - 1;
    if (i < in.size() && (in[i] == out[j] || (lastIn && unterminated && in[i] + '\r' == out[j]))) {
      ++i;
      continue;
    }
    Check(MayBeAdded(out[j]));
    if (i < in.size() && !OurKey(in[i]).isEmpty() && OurKey(in[i]) == OurKey(out[j])) ++i;  // replaced
  }
  Check(i == in.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  vorlane::IniText text = vorlane::IniText::FromBytes(file);

  constexpr std::size_t kCount = std::size(kRows);
  std::optional<QString> expected[kCount];
  QString values[kCount];
  for (std::size_t row = 0; row < kCount; ++row) {
    expected[row] = text.Value(kRows[row].section, kRows[row].key);
  }
  for (std::size_t row = 0; row < kCount; ++row) {
    values[row] = ValueFor(row, file);
    const bool stored = text.SetValue(kRows[row].section, kRows[row].key, values[row]);
    Check(stored == IsLatin1(values[row]));
    if (stored) expected[row] = Stored(values[row]);
  }

  const QByteArray saved = text.ToBytes();
  Check(saved.startsWith(kByteOrderMark) == file.startsWith(kByteOrderMark));
  CheckForeignLinesKept(file, saved);

  vorlane::IniText again = vorlane::IniText::FromBytes(saved);
  Check(again.ToBytes() == saved);
  for (std::size_t row = 0; row < kCount; ++row) {
    Check(again.Value(kRows[row].section, kRows[row].key) == expected[row]);
  }
  // Saving the same values once more changes nothing.
  for (std::size_t row = 0; row < kCount; ++row) {
    again.SetValue(kRows[row].section, kRows[row].key, values[row]);
  }
  Check(again.ToBytes() == saved);
  return 0;
}
