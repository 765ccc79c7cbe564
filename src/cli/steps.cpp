/*
 * Turns command-line words into steps and gives each step's word, argument, label and wire
 * operation name. ReportedValues builds what a step reports after its reply, either from the row's
 * own values function over the session record or by decoding the reply body in result-layout
 * order. SourceTracker is told of every answered step in order: an add followed by a list lets it
 * tell which id the add created, and Button then maps a switch-to step's id onto a switch button
 * through the session's last list.
 */
#include "steps.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <QJsonArray>

#include "operations/message_reading.h"
#include "operations/switch_source.h"

namespace vorlane::cli {

namespace {

// Lists and records convert each item with this same function, and a record pairs keys[i] with
// items[i]; None becomes JSON null and text is read as Latin-1.
QJsonValue Json(const ReportValue& value) {
  switch (value.kind) {
    case ReportValue::Kind::None:
      return QJsonValue();
    case ReportValue::Kind::Boolean:
      return value.boolean;
    case ReportValue::Kind::Number:
      return static_cast<qint64>(value.number);
    case ReportValue::Kind::Text:
      return QString::fromLatin1(value.text);
    case ReportValue::Kind::List: {
      QJsonArray list;
      for (const ReportValue& item : value.items) list.append(Json(item));
      return list;
    }
    case ReportValue::Kind::Record: {
      QJsonObject record;
      for (std::size_t i = 0; i < value.keys.size(); ++i) record.insert(QString::fromLatin1(value.keys[i]), Json(value.items[i]));
      return record;
    }
  }
  return QJsonValue();
}

// "Port mode" as a JSON key: "portMode".
QString JsonKey(std::string_view name) {
  // Each space is dropped and capitalises the next character; all others are lowered, so the first
  // letter is always small: "Port mode" gives p, o, r, t, then M, o, d, e.
  QString key;
  bool upper = false;
  for (const char c : name) {
    if (c == ' ') {
      upper = true;
    } else {
      key += QChar::fromLatin1(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                     : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      upper = false;
    }
  }
  return key;
}

}  // namespace

StepValues ReportedValues(const StepRow& row, const Session& session, std::size_t index, ByteView reply) {
  // A row with its own values function reports from the session record the reply left, not from
  // the reply bytes.
  if (row.values != nullptr) {
    const StepReport report = row.values(session.record(), index);
    return {.json = Json(report.values).toObject(), .text = QString::fromLatin1(report.text)};
  }
  // Otherwise one cursor, `at`, walks the body and each decode advances it, field by field in
  // layout order.
  const MessageReading message = ReadMessage(reply);
  StepValues values;
  QStringList texts;
  std::size_t at = 0;
  for (const LayoutField& field : RowOf(row.operation).result) {
    QJsonValue value;
    if (field.type == CdrType::String) {
      value = QString::fromLatin1(DecodeText(message.body, at));
    } else if (field.type == CdrType::Short || field.type == CdrType::Long) {
      value = static_cast<qint64>(static_cast<std::int32_t>(DecodeNumber(message.body, field.type, at)));
    } else if (CdrWidth(field.type) != 0) {
      value = static_cast<qint64>(DecodeNumber(message.body, field.type, at));
    } else {
      break;
    }
    values.json.insert(JsonKey(field.name), value);
    texts.append(QStringLiteral("%1 %2").arg(QLatin1String(field.name),
                                               value.isString() ? value.toString() : QString::number(value.toInteger())));
  }
  values.text = texts.join(QStringLiteral(", "));
  return values;
}

QString Step::Word() const { return QString::fromLatin1(row->word); }

QJsonValue Step::Argument() const {
  switch (row->argument) {
    case StepArgument::None:
      return QJsonValue(QJsonValue::Undefined);
    case StepArgument::Source:
      // A switch-to without an id stands for the source the last add added; every other argument
      // kind reports the button index.
      return sourceId ? QJsonValue(static_cast<qint64>(*sourceId)) : QJsonValue(QStringLiteral("added"));
    default:
      return QJsonValue(static_cast<qint64>(index));
  }
}

QString Step::Label() const {
  const QJsonValue argument = Argument();
  if (argument.isUndefined()) return Word();
  return Word() + QLatin1Char(' ') + (argument.isString() ? argument.toString() : QString::number(argument.toInteger()));
}

std::string_view Step::Operation() const {
  // The query's version picks its operation name.
  return index >= row->first && index <= row->last ? WireNameOf(*row, index) : RowOf(row->operation).wireName;
}

std::string_view Step::ReplyCaption() const { return RowOf(row->operation).caption; }

namespace {

const StepRow* FindStep(const QString& word) {
  for (const StepRow& row : StepRows()) {
    if (word == QLatin1String(row.word)) return &row;
  }
  return nullptr;
}

std::optional<std::size_t> IndexWord(const StepRow& row, const QString& word) {
  bool ok = false;
  const uint value = word.toUInt(&ok);
  // toUInt refuses signs and words, and a number outside first..last is no index either, so the
  // caller can try the word as the next step.
  if (!ok || value < row.first || value > row.last) return std::nullopt;
  return value;
}

}  // namespace

ParsedSteps ParseSteps(const QStringList& words) {
  // The first word that does not make a step ends the parse, leaving only `error` meaningful;
  // "switch 3 list" gives switch at index 3, then list.
  ParsedSteps parsed;
  if (words.isEmpty()) {
    parsed.error = QStringLiteral("no step given.");
    return parsed;
  }
  for (qsizetype i = 0; i < words.size(); ++i) {
    const StepRow* row = FindStep(words.at(i));
    if (!row) {
      parsed.error = QStringLiteral("unknown step '%1'.").arg(words.at(i));
      return parsed;
    }
    Step step;
    step.row = row;
    step.index = row->first;
    if (row->argument == StepArgument::Source) {
      const QString next = i + 1 < words.size() ? words.at(i + 1) : QString();
      bool ok = false;
      const qulonglong id = next.toULongLong(&ok);
      // 'added' is consumed with sourceId left empty; an id must fit 32 bits, and a leading '+' is
      // refused even where the number parses.
      if (next == QLatin1String(kAddedWord)) {
        ++i;
      } else if (ok && id <= 0xFFFFFFFFu && !next.startsWith(QLatin1Char('+'))) {
        step.sourceId = static_cast<std::uint32_t>(id);
        ++i;
      } else {
        parsed.error = QStringLiteral("'%1' needs a source id (0 to 4294967295) or 'added'%2.")
                           .arg(words.at(i), next.isEmpty() ? QString() : QStringLiteral(", not '%1'").arg(next));
        return parsed;
      }
    } else if (row->argument != StepArgument::None) {
      const bool hasNext = i + 1 < words.size();
      const std::optional<std::size_t> index = hasNext ? IndexWord(*row, words.at(i + 1)) : std::nullopt;
      if (index) {
        step.index = *index;
        ++i;
      } else if (row->argument == StepArgument::OptionalIndex && (!hasNext || FindStep(words.at(i + 1)))) {
        step.index = row->first;
      } else {
        parsed.error = QStringLiteral("'%1' needs a number from %2 to %3%4.")
                           .arg(words.at(i))
                           .arg(row->first)
                           .arg(row->last)
                           .arg(hasNext ? QStringLiteral(", not '%1'").arg(words.at(i + 1)) : QString());
        return parsed;
      }
    }
    parsed.steps.push_back(step);
  }
  return parsed;
}

std::vector<std::uint32_t> ListedIds(const Session& session) {
  std::vector<std::uint32_t> ids;
  const auto& listed = session.state().AltSourceIds;
  // Slot 0 is not read; ids run from slot 1 up to the first empty slot.
  for (std::size_t slot = 1; slot < listed.size() && listed[slot]; ++slot) ids.push_back(*listed[slot]);
  return ids;
}

void SourceTracker::Answered(const Step& step, const Session& session) {
  if (step.row->operation == OperationId::AlternateSourcesAdd) {
    // An add drops what an earlier add found and keeps the last list as the one before it;
    // haveListBeforeAdd_ records whether any list had run.
    addPending_ = true;
    added_.reset();
    fresh_.clear();
    beforeAdd_ = lastList_;
    haveListBeforeAdd_ = listed_;
    return;
  }
  if (step.row->operation != OperationId::AlternateSourcesGet) return;
  lastList_ = ListedIds(session);
  listed_ = true;
  if (!addPending_) return;
  addPending_ = false;
  fresh_.clear();
  // Only the first list after an add gets here: 201, 202 before and 201, 202, 205 after give
  // fresh_ and added_ 205.
  for (const std::uint32_t id : lastList_) {
    if (std::find(beforeAdd_.begin(), beforeAdd_.end(), id) == beforeAdd_.end()) fresh_.push_back(id);
  }
  // Without a list before the add, or with more than one new id (another
  // client added one meanwhile), the added source cannot be told apart.
  if (fresh_.size() == 1 && haveListBeforeAdd_) added_ = fresh_.front();
}

std::variant<std::size_t, OperatorMessage> SourceTracker::Button(const Step& step, const Session& session) const {
  // The step's own id wins, then the id an add was resolved to; failing both, the message says why
  // none is known.
  std::uint32_t id = 0;
  if (step.sourceId) {
    id = *step.sourceId;
  } else if (added_) {
    id = *added_;
  } else if (haveListBeforeAdd_ && !addPending_ && fresh_.size() > 1) {
    std::string ids;
    for (const std::uint32_t fresh : fresh_) ids += (ids.empty() ? "" : ", ") + std::to_string(fresh);
    return OperatorMessage{{}, "the list after the add shows " + std::to_string(fresh_.size()) + " new sources (" +
                                   ids + "): which one this run added cannot be told"};
  } else {
    // Also reached when the list after the add showed no new id, or one new id but no list came
    // before the add.
    return OperatorMessage{{}, addPending_ ? "the source the last add added is not known yet: run list after add"
                                           : "no source added by this run is known: run list, add and list "
                                             "before switch-to added"};
  }
  const auto& listed = session.state().AltSourceIds;
  // Each button shows a fixed slot of the last list; an empty slot never equals the id.
  for (std::size_t button = step.row->first; button <= step.row->last; ++button) {
    if (listed.at(kSwitchButtons.at(button - 1).slot) == id) return button;
  }
  // Later slots are searched, up to the first empty one, only to say where the id sits.
  for (std::size_t slot = kSwitchButtons.size() + 1; slot < listed.size() && listed[slot]; ++slot) {
    if (listed[slot] == id) {
      return OperatorMessage{{}, "source id " + std::to_string(id) +
                                     " is listed beyond the four switch buttons (position " + std::to_string(slot) +
                                     ")"};
    }
  }
  return OperatorMessage{{}, "source id " + std::to_string(id) + " is not in the last list"};
}

}  // namespace vorlane::cli
