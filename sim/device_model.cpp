/*
 * Simulates the device's state behind the CORBA calls: boards with their port modes and counts,
 * streams keyed by transport index with a reverse map from their addresses, and output services
 * with their source lists and on-air source. The constructor loads all of it from a parsed set-up.
 * Each public method takes the one mutex, checks its arguments through BoardOf and ServiceOf
 * (which throw DUV exceptions), and only then reads or changes state. Output port indexes arrive
 * in request numbering and pass through OutputPortIndex before being compared with stored ones,
 * which count from a board's first port.
 */
#include "device_model.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vorlane::sim {
namespace {

std::string Text(std::uint32_t value) { return std::to_string(value); }

[[noreturn]] void RefuseService(const std::string& reason) {
  throw DUV::UnknownService(reason.c_str());
}

[[noreturn]] void RefuseArgument(const std::string& reason) {
  throw DUV::InvalidArgument(reason.c_str());
}

}  // namespace

// Set-up ports count from 1 and are stored as indexes from 0. Both counters end past every index
// and id loaded, and at least at the set-up's own next values.
DeviceModel::DeviceModel(const DeviceSetup& setup) : logins_(setup.logins) {
  for (const auto& board : setup.boards) boards_[board.number] = {board.portMode, board.ports};
  for (const auto& stream : setup.streams) {
    const Stream entry{stream.direction, stream.board, static_cast<std::uint16_t>(stream.port - 1),
                       stream.ipv4, stream.udpPort};
    streams_[stream.transportIndex] = entry;
    // The reverse map lets a lookup of a set-up stream's exact address return that stream's index.
    transportIndexes_[{entry.direction, entry.board, entry.portIndex, entry.ipv4, entry.udpPort}] =
        stream.transportIndex;
    nextTransportIndex_ = std::max(nextTransportIndex_, stream.transportIndex + 1);
  }
  for (const auto& service : setup.services) {
    auto& entry = services_[{service.transportIndex, service.program}];
    for (const auto& source : service.sources) {
      entry.sources.push_back(SourceFrom(source.transportIndex, source.sid, source.sourceId));
      nextSourceId_ = std::max(nextSourceId_, source.sourceId + 1);
    }
    // With no current given in the set-up, the first source, the main one, is on air.
    entry.current = service.current.value_or(entry.sources.front().sourceId);
  }
  nextTransportIndex_ = std::max(nextTransportIndex_, setup.nextTransportIndex);
  nextSourceId_ = std::max(nextSourceId_, setup.nextSourceId);
}

void DeviceModel::LogOn(std::string_view user, std::string_view password) const {
  const std::lock_guard lock(mutex_);
  // A user matches when the entry takes any password or the passwords are equal; every entry for
  // the user is tried.
  const bool known = std::any_of(logins_.begin(), logins_.end(), [&](const LoginSetup& login) {
    return user == login.user && (login.anyPassword || password == login.password);
  });
  if (!known) throw DUV::LogonRefused("unknown user or wrong password");
}

// Takes no lock because its callers already hold mutex_; std::mutex is not recursive, so locking
// here would deadlock.
const DeviceModel::Board& DeviceModel::BoardOf(std::uint16_t number) const {
  const auto board = boards_.find(number);
  if (board == boards_.end()) throw DUV::UnknownBoard(number);
  return board->second;
}

std::uint32_t DeviceModel::PortMode(std::uint16_t board) const {
  const std::lock_guard lock(mutex_);
  return BoardOf(board).portMode;
}

// In port mode 1 a board's first port carries no outputs, so output port
// indexes in requests count from its second port. Replies always count from
// the first port.
std::uint16_t DeviceModel::OutputPortIndex(std::uint16_t board, std::uint16_t requestIndex) const {
  // For example, request index 0 on a mode-1 board is device index 1. The 32-bit sum is capped at
  // 0xFFFF instead of wrapping to 0.
  const std::uint32_t index = requestIndex + (BoardOf(board).portMode == 1 ? 1U : 0U);
  return index > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(index);
}

// Checks the single address, converts an output's request index to the device's, refuses an index
// past the board's port count, and gives each distinct address one transport index, so repeated
// lookups of the same address return the same index.
std::uint32_t DeviceModel::FindTransport(std::uint16_t board, const DUV::StreamAddressList& streams) {
  const std::lock_guard lock(mutex_);
  if (streams.length() != 1) {
    RefuseArgument("one stream per lookup, not " + Text(streams.length()));
  }
  const DUV::StreamAddress& address = streams[0];
  if (address.board != board) {
    RefuseArgument("board " + Text(board) + " does not match the stream's board " + Text(address.board));
  }
  if (address.direction > 1) RefuseArgument("direction must be 0 (output) or 1 (input)");
  const auto direction = static_cast<Direction>(address.direction);
  const auto ip = ParseIpv4(static_cast<const char*>(address.ip));
  if (!ip) RefuseArgument("\"" + std::string(address.ip) + "\" is not a dotted IPv4 address");

  const Board& found = BoardOf(board);
  const std::uint16_t portIndex =
      direction == Direction::Output ? OutputPortIndex(board, address.portIndex) : address.portIndex;
  // The range check uses the converted index, while the message quotes the index as sent.
  if (portIndex >= found.ports) {
    RefuseArgument("board " + Text(board) + " has " + Text(found.ports) + " ports; port index " +
                   Text(address.portIndex) + " is out of range");
  }
  return Allocate({direction, board, portIndex, *ip, address.udpPort});
}

// Returns the known index for an identical direction, board, port index, address and UDP port.
// Otherwise it takes the lowest free index from nextTransportIndex_ upward and records the stream
// in both maps.
std::uint32_t DeviceModel::Allocate(const Stream& stream) {
  const StreamKey key{stream.direction, stream.board, stream.portIndex, stream.ipv4, stream.udpPort};
  if (const auto known = transportIndexes_.find(key); known != transportIndexes_.end()) return known->second;
  while (streams_.contains(nextTransportIndex_)) ++nextTransportIndex_;
  const std::uint32_t index = nextTransportIndex_++;
  streams_[index] = stream;
  transportIndexes_[key] = index;
  return index;
}

// Refuses, in this order: no output stream with that index, no such board, a stream that is not on
// the locator's board and converted port index, and no service for that transport index and
// program.
const DeviceModel::Service& DeviceModel::ServiceOf(const DUV::ServiceLocator& output) const {
  const auto stream = streams_.find(output.transportIndex);
  if (stream == streams_.end() || stream->second.direction != Direction::Output) {
    RefuseService("no output stream has transport index " + Text(output.transportIndex));
  }
  if (!boards_.contains(output.board)) RefuseService("there is no board " + Text(output.board));
  const auto portIndex = OutputPortIndex(output.board, output.portIndex);
  if (stream->second.board != output.board || stream->second.portIndex != portIndex) {
    RefuseService("transport index " + Text(output.transportIndex) + " is not on board " +
                  Text(output.board) + " port index " + Text(output.portIndex));
  }
  const auto service = services_.find({output.transportIndex, output.program});
  if (service == services_.end()) {
    RefuseService("transport index " + Text(output.transportIndex) + " carries no service with program " +
                  Text(output.program));
  }
  return service->second;
}

DeviceModel::Service& DeviceModel::ServiceOf(const DUV::ServiceLocator& output) {
  // Reuses the const checks; the object is non-const here, so writing through the result is
  // allowed.
  return const_cast<Service&>(std::as_const(*this).ServiceOf(output));
}

DeviceModel::Source DeviceModel::SourceFrom(std::uint32_t transportIndex, std::uint32_t sid,
                                            std::uint32_t sourceId) const {
  // Board and port index come from the input stream, so a source's location always agrees with its
  // stream's.
  const Stream& stream = streams_.at(transportIndex);
  return {stream.board, stream.portIndex, transportIndex, sid, sourceId};
}

DUV::SourceRecordList* DeviceModel::Sources(const DUV::ServiceLocator& output) const {
  const std::lock_guard lock(mutex_);
  const Service& service = ServiceOf(output);
  // The _var owns the new list until _retn hands it to the caller, so an exception while filling
  // it frees the list.
  DUV::SourceRecordList_var list = new DUV::SourceRecordList;
  list->length(static_cast<CORBA::ULong>(service.sources.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const Source& source = service.sources[i];
    list[i] = DUV::SourceRecord{source.board, source.portIndex, source.transportIndex, source.sid,
                                source.sourceId};
  }
  return list._retn();
}

std::vector<std::uint32_t> DeviceModel::AddSources(const DUV::ServiceLocator& output,
                                                   const DUV::SourceRecordList& sources) {
  const std::lock_guard lock(mutex_);
  Service& service = ServiceOf(output);

  // Check every record before changing anything.
  std::set<std::uint32_t> ids;
  // ids starts with this service's ids, and each explicit new id joins it during checking, so a
  // clash with an existing id or with an earlier record of the same call is caught. An id of 0
  // asks the model to choose one.
  for (const auto& source : service.sources) ids.insert(source.sourceId);
  for (CORBA::ULong i = 0; i < sources.length(); ++i) {
    const DUV::SourceRecord& record = sources[i];
    const auto stream = streams_.find(record.transportIndex);
    if (stream == streams_.end() || stream->second.direction != Direction::Input) {
      RefuseService("no input stream has transport index " + Text(record.transportIndex));
    }
    if (stream->second.board != record.board || stream->second.portIndex != record.portIndex) {
      RefuseArgument("input transport index " + Text(record.transportIndex) + " is board " +
                     Text(stream->second.board) + " port index " + Text(stream->second.portIndex) +
                     ", not board " + Text(record.board) + " port index " + Text(record.portIndex));
    }
    if (record.sourceId != 0 && !ids.insert(record.sourceId).second) {
      throw DUV::DuplicateSource(("source id " + Text(record.sourceId) + " is already listed").c_str(),
                                 record.sourceId);
    }
    // One program of one input feeds an output once, whatever its id.
    const auto sameSource = [&](std::uint32_t transportIndex, std::uint32_t sid) {
      return transportIndex == record.transportIndex && sid == record.sid;
    };
    for (const Source& listed : service.sources) {
      if (sameSource(listed.transportIndex, listed.sid)) {
        throw DUV::DuplicateSource(("input transport index " + Text(record.transportIndex) + " SID " +
                                    Text(record.sid) + " is already source " + Text(listed.sourceId) +
                                    " of this output")
                                       .c_str(),
                                   listed.sourceId);
      }
    }
    // Two records in one call that name the same input and SID are refused even when both ask for
    // id 0.
    for (CORBA::ULong earlier = 0; earlier < i; ++earlier) {
      if (sameSource(sources[earlier].transportIndex, sources[earlier].sid)) {
        throw DUV::DuplicateSource(("input transport index " + Text(record.transportIndex) + " SID " +
                                    Text(record.sid) + " is given twice")
                                       .c_str(),
                                   record.sourceId);
      }
    }
  }

  std::vector<std::uint32_t> added;
  for (CORBA::ULong i = 0; i < sources.length(); ++i) {
    const DUV::SourceRecord& record = sources[i];
    std::uint32_t id = record.sourceId;
    if (id == 0) {
      while (nextSourceId_ == 0 || ids.contains(nextSourceId_)) ++nextSourceId_;
      id = nextSourceId_++;
      ids.insert(id);
    } else if (id >= nextSourceId_) {
      nextSourceId_ = id + 1;
    }
    service.sources.push_back(SourceFrom(record.transportIndex, record.sid, id));
    added.push_back(id);
  }
  return added;
}

void DeviceModel::Switch(const DUV::ServiceLocator& output, std::uint32_t sourceId) {
  const std::lock_guard lock(mutex_);
  Service& service = ServiceOf(output);
  const bool listed = std::any_of(service.sources.begin(), service.sources.end(),
                                  [&](const Source& source) { return source.sourceId == sourceId; });
  // Only a listed source can go on air.
  if (!listed) throw DUV::UnknownSource(sourceId);
  service.current = sourceId;
}

// Only the main source, the first listed, may be named; the call then drops every alternate and
// puts the main source on air. A listed alternate gets NotMainSource, and any other id gets
// UnknownSource.
void DeviceModel::DeleteAlternates(const DUV::ServiceLocator& output, std::uint32_t sourceId) {
  const std::lock_guard lock(mutex_);
  Service& service = ServiceOf(output);
  const std::uint32_t main = service.sources.front().sourceId;
  if (sourceId != main) {
    const bool listed = std::any_of(service.sources.begin(), service.sources.end(),
                                    [&](const Source& source) { return source.sourceId == sourceId; });
    if (listed) throw DUV::NotMainSource(sourceId, main);
    throw DUV::UnknownSource(sourceId);
  }
  service.sources.resize(1);
  service.current = main;
}

std::string DeviceModel::StreamText(const Stream& stream) {
  return "udp://" + Ipv4Text(stream.ipv4) + ":" + Text(stream.udpPort);
}

DUV::OutServiceDescription* DeviceModel::Describe(const DUV::ServiceLocator& output,
                                                  std::uint32_t version) const {
  const std::lock_guard lock(mutex_);
  const Service& service = ServiceOf(output);
  const Stream& outputStream = streams_.at(output.transportIndex);
  const auto current = std::find_if(service.sources.begin(), service.sources.end(),
                                    [&](const Source& source) { return source.sourceId == service.current; });
  const Source& input = *current;  // the switch and delete rules keep it listed

  DUV::OutServiceDescription_var description = new DUV::OutServiceDescription;
  description->version = version;
  // The output's port index comes from its stream, counted from the first port as replies use, not
  // from the request's locator.
  description->output = {output.board, outputStream.portIndex, output.transportIndex, output.program};
  description->sourceCount = static_cast<CORBA::ULong>(service.sources.size());
  description->portMode = BoardOf(output.board).portMode;
  // The reserved octets are zeroed so the reply carries no unset bytes.
  std::fill(std::begin(description->reserved), std::end(description->reserved), CORBA::Octet{0});
  description->outputStream = StreamText(outputStream).c_str();
  description->inputStream = StreamText(streams_.at(input.transportIndex)).c_str();
  description->inputSourceId = input.sourceId;
  // The input locator's fourth field carries the source's SID.
  description->input = {input.board, input.portIndex, input.transportIndex, input.sid};
  return description._retn();
}

}  // namespace vorlane::sim
