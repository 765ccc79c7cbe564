#include "steps.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <QJsonArray>

#include "operations/logon.h"
#include "operations/message_reading.h"
#include "operations/out_service.h"
#include "operations/switch_source.h"

namespace vorlane::cli {

namespace {

// cmdLogOnOff's indexes.
constexpr std::size_t kLogon = 0;
constexpr std::size_t kLogoff = 1;
constexpr std::size_t kLogonZaza = 2;

QString Text(const WindowText& text) { return QString::fromStdU16String(text); }

QJsonValue Id(const ReceivedId& id) { return id ? QJsonValue(static_cast<qint64>(*id)) : QJsonValue(); }

QString IdText(const ReceivedId& id) { return id ? QString::number(*id) : QStringLiteral("none"); }

// Grid labels hold the decimal text of a received number.
QJsonValue Number(const WindowText& label) {
  bool ok = false;
  const qint64 value = Text(label).toLongLong(&ok);
  return ok ? QJsonValue(value) : QJsonValue(Text(label));
}

StepValues PortModeValues(const Session& session, std::size_t) {
  const bool flag = session.state().GbePortModeFlag;
  return {.json = {{QStringLiteral("gbePortModeFlag"), flag}},
          .text = flag ? QStringLiteral("GbePortModeFlag True: output ports are sent as port - 1")
                       : QStringLiteral("GbePortModeFlag False: output ports are sent as port - 2")};
}

// The values one lookup stored and the transport index its reply brought.
StepValues LookupValues(const char* prefix, std::int64_t board, std::int64_t port, const WindowText& ip,
                        const WindowText& udp, std::int64_t program, const ReceivedId& transportIndex) {
  const QString side = QLatin1String(prefix);
  return {.json = {{side + QStringLiteral("Board"), static_cast<qint64>(board)},
                   {side + QStringLiteral("Port"), static_cast<qint64>(port)},
                   {side + QStringLiteral("Ip"), Text(ip)},
                   // The number the request carried, as the field's text may not be one.
                   {side + QStringLiteral("Udp"), static_cast<qint64>(RoundedValue(udp))},
                   {side + QStringLiteral("Program"), static_cast<qint64>(program)},
                   {side + QStringLiteral("TransportIndex"), Id(transportIndex)}},
          .text = QStringLiteral("transport index %1").arg(IdText(transportIndex))};
}

StepValues InputLookupValues(const Session& session, std::size_t) {
  const SessionValues& s = session.state();
  return LookupValues("in", s.InBoard, s.InPort, s.InIP, s.InUDP, s.InProgram, s.InTransportIndex);
}

StepValues OutputLookupValues(const Session& session, std::size_t) {
  const SessionValues& s = session.state();
  return LookupValues("out", s.OutBoard, s.OutPort, s.OutIP, s.OutUDP, s.OutProgram, s.OutTransportIndex);
}

StepValues ListValues(const Session& session, std::size_t) {
  QJsonArray ids;
  QStringList idTexts;
  const auto& listed = session.state().AltSourceIds;
  for (std::size_t slot = 1; slot < listed.size() && listed[slot]; ++slot) {
    ids.append(Id(listed[slot]));
    idTexts.append(IdText(listed[slot]));
  }
  QJsonArray sources;
  QStringList sourceTexts;
  for (const SourceColumnTexts& column : session.grid().columns) {
    if (column.id.empty()) break;
    sources.append(QJsonObject{{QStringLiteral("id"), Number(column.id)},
                               {QStringLiteral("board"), Number(column.board)},
                               {QStringLiteral("port"), Number(column.port)},
                               {QStringLiteral("transportIndex"), Number(column.trans)},
                               {QStringLiteral("sid"), Number(column.sid)}});
    sourceTexts.append(QStringLiteral("%1 (board %2, port %3, transport index %4, SID %5)")
                           .arg(Text(column.id), Text(column.board), Text(column.port), Text(column.trans),
                                Text(column.sid)));
  }
  // The grid has four columns; further identifiers are listed bare.
  for (qsizetype i = sourceTexts.size(); i < idTexts.size(); ++i) sourceTexts.append(idTexts.at(i));
  const qsizetype count = idTexts.size();
  return {.json = {{QStringLiteral("altSourceIds"), ids}, {QStringLiteral("sources"), sources}},
          .text = QStringLiteral("%1 source%2%3%4")
                      .arg(count)
                      .arg(count == 1 ? QString() : QStringLiteral("s"))
                      .arg(count == 0 ? QString() : QStringLiteral(": "))
                      .arg(sourceTexts.join(QStringLiteral(", ")))};
}

// The source identifier a press sent from one slot.
StepValues SentSourceValues(const Session& session, std::size_t slot) {
  const ReceivedId& id = session.state().AltSourceIds.at(slot);
  return {.json = {{QStringLiteral("sourceId"), Id(id)}}, .text = QStringLiteral("source id %1").arg(IdText(id))};
}

StepValues DeleteValues(const Session& session, std::size_t) { return SentSourceValues(session, 1); }

StepValues QueryValues(const Session& session, std::size_t) {
  QJsonArray columns;
  QJsonArray ids;
  QStringList texts;
  const ResultGrid& grid = session.grid();
  for (std::size_t i = 0; i < grid.nameRed.size(); ++i) {
    if (!grid.nameRed[i]) continue;
    columns.append(static_cast<qint64>(i + 1));
    ids.append(Number(grid.columns[i].id));
    texts.append(QStringLiteral("column %1 (source %2)").arg(i + 1).arg(Text(grid.columns[i].id)));
  }
  return {.json = {{QStringLiteral("onAirColumns"), columns}, {QStringLiteral("onAirSourceIds"), ids}},
          .text = QStringLiteral("on air: %1").arg(texts.isEmpty() ? QStringLiteral("none")
                                                                    : texts.join(QStringLiteral(", ")))};
}

// "Port mode" as a JSON key: "portMode".
QString JsonKey(std::string_view name) {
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
  if (row.values != nullptr) return row.values(session, index);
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

namespace {

// What each press reads of earlier replies: the port mode (the output
// lookup's port index and board check), the transport indexes, the listed
// source ids.
constexpr OperationId kAfterPortMode[] = {OperationId::GbePortMode};
constexpr OperationId kAfterOutputLookup[] = {OperationId::OutputFindTss};
constexpr OperationId kAfterLookups[] = {OperationId::InputFindTss, OperationId::OutputFindTss};
constexpr OperationId kAfterList[] = {OperationId::OutputFindTss, OperationId::AlternateSourcesGet};

const auto kStepRowArray = std::to_array<StepRow>({
    {.word = "logon",
     .description = "LogOn with Login.User and Login.PW",
     .argument = StepArgument::None,
     .operation = OperationId::LogOn,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressLogOnOff(kLogon, f); }},
    {.word = "logoff",
     .description = "LogOff with Login.User",
     .argument = StepArgument::None,
     .operation = OperationId::LogOff,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressLogOnOff(kLogoff, f); }},
    {.word = "logon-zaza",
     .description = "LogOn to the empty object key (the third logon button)",
     .argument = StepArgument::None,
     .operation = OperationId::LogOn,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressLogOnOff(kLogonZaza, f); }},
    {.word = "port-mode",
     .description = "Step 1: GetGbePortMode of Output.Board",
     .argument = StepArgument::None,
     .operation = OperationId::GbePortMode,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressGbePortMode(f); },
     .values = PortModeValues},
    {.word = "input-lookup",
     .description = "Step 2: IPS_FindTSs for the Input fields",
     .argument = StepArgument::None,
     .operation = OperationId::InputFindTss,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressFindTss(LookupSide::Input, f); },
     .values = InputLookupValues},
    {.word = "output-lookup",
     .description = "Step 3: IPS_FindTSs for the Output fields",
     .argument = StepArgument::None,
     .operation = OperationId::OutputFindTss,
     .press = [](Session& s, const FieldTexts& f, std::size_t) { return s.PressFindTss(LookupSide::Output, f); },
     .values = OutputLookupValues,
     .needs = kAfterPortMode},
    {.word = "list",
     .description = "Step 4 / 6: AlternateSourcesGet of the output service",
     .argument = StepArgument::None,
     .operation = OperationId::AlternateSourcesGet,
     .press = [](Session& s, const FieldTexts&, std::size_t) { return s.PressAlternateSourcesGet(); },
     .values = ListValues,
     .needs = kAfterOutputLookup},
    {.word = "add",
     .description = "Step 5: AlternateSourcesAdd of the input as a source",
     .argument = StepArgument::None,
     .operation = OperationId::AlternateSourcesAdd,
     .press = [](Session& s, const FieldTexts&, std::size_t) { return s.PressAlternateSourcesAdd(); },
     .needs = kAfterLookups},
    {.word = "delete",
     .description = "AlternateSourcesDelete: drops the alternate sources",
     .argument = StepArgument::None,
     .operation = OperationId::AlternateSourcesDelete,
     .press = [](Session& s, const FieldTexts&, std::size_t) { return s.PressAlternateSourcesDelete(); },
     .values = DeleteValues,
     .needs = kAfterList},
    {.word = "switch",
     .description = "Step 7: SwitchToAlternateSource to grid column N (1 = main source)",
     .argument = StepArgument::Required,
     .operation = OperationId::SwitchToAlternateSource,
     .press = [](Session& s, const FieldTexts&, std::size_t n) { return s.PressSwitchToAlternateSource(n); },
     .values = SentSourceValues,
     .needs = kAfterList},
    {.word = "switch-to",
     .description = "Step 7 for the source with that id in the last list, or the one the last add added",
     .argument = StepArgument::Source,
     .operation = OperationId::SwitchToAlternateSource,
     // The runner turns the id into its switch button first (SourceTracker).
     .press = [](Session& s, const FieldTexts&, std::size_t n) { return s.PressSwitchToAlternateSource(n); },
     .values = SentSourceValues,
     .needs = kAfterList},
    {.word = "query",
     .description = "IPS_OutServiceGetL version V (1..4, default 1), checked against the grid",
     .argument = StepArgument::Optional,
     .operation = OperationId::OutServiceGet,
     .press = [](Session& s, const FieldTexts& f, std::size_t v) { return s.PressOutServiceGet(v, f); },
     .values = QueryValues,
     .needs = kAfterOutputLookup},
});

}  // namespace

const std::span<const StepRow> kStepRows = kStepRowArray;

QString Step::Word() const { return QString::fromLatin1(row->word); }

QJsonValue Step::Argument() const {
  switch (row->argument) {
    case StepArgument::None:
      return QJsonValue(QJsonValue::Undefined);
    case StepArgument::Source:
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
  return row->operation == OperationId::OutServiceGet ? kOutServiceVersions.at(index - 1)
                                                      : RowOf(row->operation).wireName;
}

std::string_view Step::ReplyCaption() const { return RowOf(row->operation).caption; }

namespace {

const StepRow* FindStep(const QString& word) {
  for (const StepRow& row : kStepRows) {
    if (word == QLatin1String(row.word)) return &row;
  }
  return nullptr;
}

std::optional<std::size_t> IndexWord(const QString& word) {
  bool ok = false;
  const uint value = word.toUInt(&ok);
  if (!ok || value < kFirstIndex || value > kLastIndex) return std::nullopt;
  return value;
}

}  // namespace

ParsedSteps ParseSteps(const QStringList& words) {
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
    if (row->argument == StepArgument::Source) {
      const QString next = i + 1 < words.size() ? words.at(i + 1) : QString();
      bool ok = false;
      const qulonglong id = next.toULongLong(&ok);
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
      const std::optional<std::size_t> index = hasNext ? IndexWord(words.at(i + 1)) : std::nullopt;
      if (index) {
        step.index = *index;
        ++i;
      } else if (row->argument == StepArgument::Optional && (!hasNext || FindStep(words.at(i + 1)))) {
        step.index = kFirstIndex;
      } else {
        parsed.error = QStringLiteral("'%1' needs a number from 1 to 4%2.")
                           .arg(words.at(i),
                                hasNext ? QStringLiteral(", not '%1'").arg(words.at(i + 1)) : QString());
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
  for (std::size_t slot = 1; slot < listed.size() && listed[slot]; ++slot) ids.push_back(*listed[slot]);
  return ids;
}

void SourceTracker::Answered(const Step& step, const Session& session) {
  if (step.row->operation == OperationId::AlternateSourcesAdd) {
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
  for (const std::uint32_t id : lastList_) {
    if (std::find(beforeAdd_.begin(), beforeAdd_.end(), id) == beforeAdd_.end()) fresh_.push_back(id);
  }
  // Without a list before the add, or with more than one new id (another
  // client added one meanwhile), the added source cannot be told apart.
  if (fresh_.size() == 1 && haveListBeforeAdd_) added_ = fresh_.front();
}

std::variant<std::size_t, OperatorMessage> SourceTracker::Button(const Step& step, const Session& session) const {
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
    return OperatorMessage{{}, addPending_ ? "the source the last add added is not known yet: run list after add"
                                           : "no source added by this run is known: run list, add and list "
                                             "before switch-to added"};
  }
  const auto& listed = session.state().AltSourceIds;
  for (std::size_t button = kFirstIndex; button <= kLastIndex; ++button) {
    if (listed.at(kSwitchButtons.at(button - 1).slot) == id) return button;
  }
  for (std::size_t slot = kLastIndex + 1; slot < listed.size() && listed[slot]; ++slot) {
    if (listed[slot] == id) {
      return OperatorMessage{{}, "source id " + std::to_string(id) +
                                     " is listed beyond the four switch buttons (position " + std::to_string(slot) +
                                     ")"};
    }
  }
  return OperatorMessage{{}, "source id " + std::to_string(id) + " is not in the last list"};
}

}  // namespace vorlane::cli
