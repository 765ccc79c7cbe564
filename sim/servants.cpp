/*
 * Implements the simulated device's CORBA operations as servants over model_ and logons_, logging
 * each call and its outcome as one line on stderr. Each operation describes its arguments, then
 * runs through Logged, which calls the model, appends the result or the raised exception's name
 * and fields, and rethrows exceptions unchanged so that the ORB returns them to the client. Every
 * operation except LogOn and LogOff calls logons_.Require() before touching the model. The
 * Describe overloads and Quoted render IDL structs and strings as single-line text.
 */
#include "servants.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <type_traits>

namespace vorlane::sim {
namespace {

// Backslash-escapes the quote and backslash and writes other bytes outside printable ASCII as
// \xHH, so the text a"b prints as "a\"b". The text must not be null.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Five bytes hold \x, two hex digits and the NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

std::string Describe(const DUV::ServiceLocator& locator) {
  std::ostringstream out;
  out << "{board " << locator.board << " port " << locator.portIndex << " ts " << locator.transportIndex
      << " program " << locator.program << "}";
  return out.str();
}

std::string Describe(const DUV::SourceRecord& record) {
  std::ostringstream out;
  out << "{board " << record.board << " port " << record.portIndex << " ts " << record.transportIndex
      << " sid " << record.sid << " id " << record.sourceId << "}";
  return out.str();
}

std::string Describe(const DUV::SourceRecordList& list) {
  std::string out = "[";
  // An empty list gives [].
  for (CORBA::ULong i = 0; i < list.length(); ++i) out += (i ? ", " : "") + Describe(list[i]);
  return out + "]";
}

std::string Describe(const DUV::StreamAddress& address) {
  std::ostringstream out;
  // The cast makes direction print as a number even where its type would stream as a character.
  out << "{direction " << static_cast<unsigned>(address.direction) << " board " << address.board << " port "
      << address.portIndex << " ip " << Quoted(address.ip) << " udp " << address.udpPort << "}";
  return out.str();
}

std::string Describe(const DUV::OutServiceDescription& description) {
  std::ostringstream out;
  out << "output " << Describe(description.output) << " input " << Describe(description.input) << " id "
      << description.inputSourceId << " " << Quoted(description.outputStream) << " <- "
      << Quoted(description.inputStream);
  return out.str();
}

// Each _downcast gives null unless the exception is of that type, so only the matching type
// appends its fields; any other exception shows its name only.
std::string DescribeException(const CORBA::Exception& error) {
  std::ostringstream out;
  out << error._name();
  if (const auto* e = DUV::LogonRefused::_downcast(&error)) out << " (" << e->reason << ")";
  if (const auto* e = DUV::UnknownBoard::_downcast(&error)) out << " (board " << e->board << ")";
  if (const auto* e = DUV::InvalidArgument::_downcast(&error)) out << " (" << e->reason << ")";
  if (const auto* e = DUV::UnknownService::_downcast(&error)) out << " (" << e->reason << ")";
  if (const auto* e = DUV::UnknownSource::_downcast(&error)) out << " (id " << e->sourceId << ")";
  if (const auto* e = DUV::NotMainSource::_downcast(&error)) {
    out << " (id " << e->sourceId << ", main source " << e->mainSourceId << ")";
  }
  if (const auto* e = DUV::DuplicateSource::_downcast(&error)) out << " (" << e->reason << ")";
  if (const auto* e = DUV::NotLoggedOn::_downcast(&error)) out << " (" << e->reason << ")";
  return out.str();
}

// Runs one call, logs it, and passes its result or exception on.
template <typename Call, typename DescribeResult>
auto Logged(const std::string& call, Call&& run, DescribeResult&& describe) {
  // The return type follows run(): a void call logs "ok" and returns nothing, any other returns
  // run's result after describe has rendered it.
  try {
    if constexpr (std::is_void_v<decltype(run())>) {
      run();
      WriteLogLine(call + " -> ok");
    } else {
      auto result = run();
      WriteLogLine(call + " -> " + describe(result));
      return result;
    }
  } catch (const CORBA::UserException& error) {
    WriteLogLine(call + " -> raises " + DescribeException(error));
    // A bare throw rethrows the original object, keeping its dynamic type for the ORB.
    throw;
  } catch (const CORBA::SystemException& error) {
    // System exceptions get a CORBA:: prefix in the log.
    WriteLogLine(call + " -> raises CORBA::" + DescribeException(error));
    throw;
  }
}

// Never invoked for void calls, but Logged still takes a describer.
const auto kNoResult = [](auto&&) { return std::string(); };

}  // namespace

// The lock serialises all worker threads so lines never interleave, and the flush makes each line
// appear at once.
void WriteLogLine(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void DeviceControlServant::LogOn(CORBA::ULong reserved, const char* user, const char* password,
                                 CORBA::ULong options) {
  std::ostringstream call;
  // The password is never logged; only reserved, user and options are.
  call << "LogOn reserved " << reserved << " user " << Quoted(user) << " options " << options;
  Logged(
      call.str(),
      [&] {
        // A refused logon is counted before the exception goes on to Logged; any other exception
        // leaves logons_ unchanged.
        try {
          model_.LogOn(user, password);
        } catch (const DUV::LogonRefused&) {
          logons_.Refused();
          throw;
        }
        // Reached only when model_.LogOn returned normally.
        logons_.LoggedOn();
      },
      kNoResult);
}

void DeviceControlServant::LogOff(const char* user) {
  // LogOff neither calls Require nor checks the user against any logon.
  Logged("LogOff user " + Quoted(user), [&] { logons_.LoggedOff(); }, kNoResult);
}

CORBA::ULong DeviceControlServant::GetGbePortMode(CORBA::UShort board) {
  return Logged(
      "GetGbePortMode board " + std::to_string(board), [&] {
        logons_.Require();
        return model_.PortMode(board);
      },
      [](std::uint32_t mode) { return "mode " + std::to_string(mode); });
}

CORBA::ULong DeviceControlServant::IPS_FindTSs(CORBA::UShort board, const DUV::StreamAddressList& streams) {
  std::string call = "IPS_FindTSs board " + std::to_string(board) + " streams [";
  for (CORBA::ULong i = 0; i < streams.length(); ++i) call += (i ? ", " : "") + Describe(streams[i]);
  return Logged(
      call + "]", [&] {
        logons_.Require();
        return model_.FindTransport(board, streams);
      },
      [](std::uint32_t index) { return "ts " + std::to_string(index); });
}

// The describer reads the list through the returned pointer before Logged returns it.
DUV::SourceRecordList* DeviceControlServant::AlternateSourcesGet(const DUV::ServiceLocator& output) {
  return Logged(
      "AlternateSourcesGet output " + Describe(output), [&] {
        logons_.Require();
        return model_.Sources(output);
      },
      [](const DUV::SourceRecordList* list) { return Describe(*list); });
}

void DeviceControlServant::AlternateSourcesAdd(const DUV::ServiceLocator& output,
                                               const DUV::SourceRecordList& sources) {
  const std::string call = "AlternateSourcesAdd output " + Describe(output) + " sources " + Describe(sources);
  // The added ids are kept only to log them; the operation itself returns nothing.
  const auto ids = Logged(
      call, [&] {
        logons_.Require();
        return model_.AddSources(output, sources);
      },
      [](const std::vector<std::uint32_t>& added) {
        std::string out = "added ids [";
        for (std::size_t i = 0; i < added.size(); ++i) out += (i ? ", " : "") + std::to_string(added[i]);
        return out + "]";
      });
  static_cast<void>(ids);
}

void DeviceControlServant::SwitchToAlternateSource(const DUV::ServiceLocator& output, CORBA::ULong sourceId) {
  Logged(
      "SwitchToAlternateSource output " + Describe(output) + " id " + std::to_string(sourceId),
      [&] {
        logons_.Require();
        model_.Switch(output, sourceId);
      }, kNoResult);
}

void DeviceControlServant::AlternateSourcesDelete(const DUV::ServiceLocator& output, CORBA::ULong sourceId) {
  Logged(
      "AlternateSourcesDelete output " + Describe(output) + " id " + std::to_string(sourceId),
      [&] {
        logons_.Require();
        model_.DeleteAlternates(output, sourceId);
      }, kNoResult);
}

// Shared by the four query versions: the operation name only labels the log line, version selects
// the model's answer, and detail is logged but not passed on.
DUV::OutServiceDescription* OutServiceQueryServant::Describe(const char* operation, CORBA::ULong version,
                                                             const DUV::ServiceLocator& output,
                                                             CORBA::ULong detail) {
  // Describe is qualified with the namespace because inside this member the bare name finds the
  // member itself.
  return Logged(
      std::string(operation) + " output " + vorlane::sim::Describe(output) + " detail " + std::to_string(detail),
      [&] {
        logons_.Require();
        return model_.Describe(output, version);
      },
      [](const DUV::OutServiceDescription* description) { return vorlane::sim::Describe(*description); });
}

DUV::OutServiceDescription* OutServiceQueryServant::IPS_OutServiceGetL(const DUV::ServiceLocator& output,
                                                                       CORBA::ULong detail) {
  // The four GetL operations differ only in the name and version passed, 1 to 4.
  return Describe("IPS_OutServiceGetL", 1, output, detail);
}

DUV::OutServiceDescription* OutServiceQueryServant::IPS_OutServiceGetL_V2(const DUV::ServiceLocator& output,
                                                                          CORBA::ULong detail) {
  return Describe("IPS_OutServiceGetL_V2", 2, output, detail);
}

DUV::OutServiceDescription* OutServiceQueryServant::IPS_OutServiceGetL_V3(const DUV::ServiceLocator& output,
                                                                          CORBA::ULong detail) {
  return Describe("IPS_OutServiceGetL_V3", 3, output, detail);
}

DUV::OutServiceDescription* OutServiceQueryServant::IPS_OutServiceGetL_V4(const DUV::ServiceLocator& output,
                                                                          CORBA::ULong detail) {
  return Describe("IPS_OutServiceGetL_V4", 4, output, detail);
}

}  // namespace vorlane::sim
