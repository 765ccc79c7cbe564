#include "settings_file.h"

#include <QFile>
#include <QSaveFile>

namespace vorlane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line without its '\r' and without surrounding spaces and tabs.
QByteArrayView Content(const QByteArray& line) {
  QByteArrayView view(line);
  if (view.endsWith('\r')) view.chop(1);
  while (!view.isEmpty() && IsBlank(view.front())) view = view.sliced(1);
  while (!view.isEmpty() && IsBlank(view.back())) view.chop(1);
  return view;
}

QByteArrayView Trimmed(QByteArrayView view) {
  while (!view.isEmpty() && IsBlank(view.front())) view = view.sliced(1);
  while (!view.isEmpty() && IsBlank(view.back())) view.chop(1);
  return view;
}

bool SameName(QByteArrayView stored, QStringView wanted) {
  return QString::fromLatin1(stored).compare(wanted, Qt::CaseInsensitive) == 0;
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
  QByteArrayView value;
};

// Key and value of a "key=value" line; comments and other lines give nothing.
std::optional<KeyLine> ParseKeyLine(const QByteArray& line) {
  const QByteArrayView content = Content(line);
  if (content.startsWith(';') || content.startsWith('[')) return std::nullopt;
  const qsizetype eq = content.indexOf('=');
  if (eq < 0) return std::nullopt;
  return KeyLine{Trimmed(content.first(eq)), Trimmed(content.sliced(eq + 1))};
}

QByteArray OneLine(const QString& value) {
  QString cleaned = value;
  cleaned.replace(QLatin1Char('\r'), QLatin1Char(' '));
  cleaned.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return cleaned.toLatin1();
}

}  // namespace

IniText IniText::FromBytes(const QByteArray& bytes) {
  IniText text;
  if (bytes.isEmpty()) return text;
  const qsizetype firstNewline = bytes.indexOf('\n');
  text.crlf_ = firstNewline < 0 || (firstNewline > 0 && bytes.at(firstNewline - 1) == '\r');
  text.lines_ = bytes.split('\n');
  if (bytes.endsWith('\n')) {
    text.lines_.removeLast();  // the empty piece after the final line break
  } else if (text.crlf_) {
    text.lines_.last().append('\r');  // give the last line the file's ending
  }
  return text;
}

QByteArray IniText::ToBytes() const {
  QByteArray out;
  for (const QByteArray& line : lines_) {
    out.append(line);
    out.append('\n');
  }
  return out;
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
  return QString::fromLatin1(ParseKeyLine(lines_.at(line))->value);
}

void IniText::SetValue(QStringView section, QStringView key, const QString& value) {
  const QByteArray ending = crlf_ ? QByteArray("\r") : QByteArray();
  const QByteArray entryValue = '=' + OneLine(value) + ending;

  const qsizetype header = FindSection(section);
  if (header < 0) {
    if (!lines_.isEmpty() && !Content(lines_.last()).isEmpty()) lines_.append(ending);
    lines_.append('[' + section.toLatin1() + ']' + ending);
    lines_.append(key.toLatin1() + entryValue);
    return;
  }
  const qsizetype line = FindKey(header, key);
  if (line >= 0) {
    // Keep the key as the file spells it and the line's own ending.
    const QByteArray& old = lines_.at(line);
    const QByteArray oldEnding = old.endsWith('\r') ? QByteArray("\r") : QByteArray();
    const QByteArray storedKey = ParseKeyLine(old)->key.toByteArray();
    lines_[line] = storedKey + '=' + OneLine(value) + oldEnding;
    return;
  }
  // A new key goes after the section's last entry, so comments that head the
  // next section stay with it.
  qsizetype insertAt = header + 1;
  const qsizetype end = SectionEnd(header);
  for (qsizetype i = header + 1; i < end; ++i) {
    if (ParseKeyLine(lines_.at(i))) insertAt = i + 1;
  }
  lines_.insert(insertAt, key.toLatin1() + entryValue);
}

IniText LoadIniText(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return IniText::FromBytes(file.readAll());
}

QString ReadIni(const QString& fileName, QStringView section, QStringView key,
                const QString& defaultValue) {
  const std::optional<QString> stored = LoadIniText(fileName).Value(section, key);
  return (stored ? *stored : defaultValue).left(kIniValueMaxLength);
}

SaveError SaveIniText(const QString& fileName, const IniText& text) {
  QSaveFile file(fileName);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // Before any byte is written: the file holds the logon password. A file we
  // may write but not chmod (someone else's, in place) is still saved.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes = text.ToBytes();
  if (file.write(bytes) != bytes.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

SaveError WriteIni(const QString& fileName, QStringView section, QStringView key,
                   const QString& value) {
  IniText text = LoadIniText(fileName);
  text.SetValue(section, key, value);
  return SaveIniText(fileName, text);
}

}  // namespace vorlane
