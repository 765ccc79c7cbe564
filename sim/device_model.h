// The simulated device's state and rules. Every entry takes the model's one
// lock, because omniORB dispatches calls from several connections at once.
// Refusals are raised as the interface's user exceptions.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "device.hh"
#include "device_setup.h"

namespace vorlane::sim {

class DeviceModel {
 public:
  explicit DeviceModel(const DeviceSetup& setup);

  void LogOn(std::string_view user, std::string_view password) const;
  std::uint32_t PortMode(std::uint16_t board) const;
  std::uint32_t FindTransport(std::uint16_t board, const DUV::StreamAddressList& streams);

  DUV::SourceRecordList* Sources(const DUV::ServiceLocator& output) const;
  // Ids of the added records in list order (fresh ones for id 0).
  std::vector<std::uint32_t> AddSources(const DUV::ServiceLocator& output,
                                        const DUV::SourceRecordList& sources);
  void Switch(const DUV::ServiceLocator& output, std::uint32_t sourceId);
  void DeleteAlternates(const DUV::ServiceLocator& output, std::uint32_t sourceId);
  DUV::OutServiceDescription* Describe(const DUV::ServiceLocator& output, std::uint32_t version) const;

 private:
  struct Board {
    std::uint32_t portMode = 0;
    std::uint16_t ports = 0;
  };
  struct Stream {
    Direction direction = Direction::Input;
    std::uint16_t board = 0;
    std::uint16_t portIndex = 0;  // zero-based, counted from the board's first port
    std::uint32_t ipv4 = 0;
    std::uint16_t udpPort = 0;
  };
  struct Source {
    std::uint16_t board = 0;
    std::uint16_t portIndex = 0;
    std::uint32_t transportIndex = 0;
    std::uint32_t sid = 0;
    std::uint32_t sourceId = 0;
  };
  struct Service {
    std::vector<Source> sources;  // the main source first
    std::uint32_t current = 0;    // the source id feeding the output now
  };
  using StreamKey = std::tuple<Direction, std::uint16_t, std::uint16_t, std::uint32_t, std::uint16_t>;

  const Board& BoardOf(std::uint16_t number) const;
  std::uint16_t OutputPortIndex(std::uint16_t board, std::uint16_t requestIndex) const;
  std::uint32_t Allocate(const Stream& stream);
  const Service& ServiceOf(const DUV::ServiceLocator& output) const;
  Service& ServiceOf(const DUV::ServiceLocator& output);
  Source SourceFrom(std::uint32_t transportIndex, std::uint32_t sid, std::uint32_t sourceId) const;
  static std::string StreamText(const Stream& stream);

  mutable std::mutex mutex_;
  std::vector<LoginSetup> logins_;
  std::map<std::uint16_t, Board> boards_;
  std::map<std::uint32_t, Stream> streams_;  // by transport index
  std::map<StreamKey, std::uint32_t> transportIndexes_;
  std::uint32_t nextTransportIndex_ = 1;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Service> services_;  // by (ts, program)
  std::uint32_t nextSourceId_ = 1;
};

}  // namespace vorlane::sim
