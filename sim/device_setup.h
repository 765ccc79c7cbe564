// The simulated device's set-up: login, boards, streams and output services
// with their sources, read from a small text file (format in README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::sim {

enum class Direction : std::uint8_t { Output = 0, Input = 1 };

struct BoardSetup {
  std::uint16_t number = 0;
  std::uint32_t portMode = 0;
  std::uint16_t ports = 0;
};

struct StreamSetup {
  Direction direction = Direction::Input;
  std::uint16_t board = 0;
  std::uint16_t port = 0;  // as printed on the board: 1 is the first port
  std::uint32_t ipv4 = 0;
  std::uint16_t udpPort = 0;
  std::uint32_t transportIndex = 0;
};

struct SourceSetup {
  std::uint32_t transportIndex = 0;  // an input stream
  std::uint32_t sid = 0;
  std::uint32_t sourceId = 0;
};

// One program of an output stream; its first source is the main source.
struct ServiceSetup {
  std::uint32_t transportIndex = 0;  // an output stream
  std::uint32_t program = 0;
  std::vector<SourceSetup> sources;
  std::optional<std::uint32_t> current;  // the source on air at start-up; the main source if unset
};

struct LoginSetup {
  std::string user;
  std::string password;
  bool anyPassword = false;  // the user logs on with whatever password it gives
};

struct DeviceSetup {
  // Who may log on; {quern, quern} when the file names nobody.
  std::vector<LoginSetup> logins = {{"quern", "quern", false}};
  bool logonRequired = true;  // operations need a logon on their connection
  // The first fresh source id and transport index, when the file asks for
  // more than one above the largest defined.
  std::uint32_t nextSourceId = 0;
  std::uint32_t nextTransportIndex = 0;
  std::vector<BoardSetup> boards;
  std::vector<StreamSetup> streams;
  std::vector<ServiceSetup> services;
};

// A set-up text that cannot be used; what() names the line and the fault.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and cross-checks a whole set-up text. Throws SetupError.
DeviceSetup ParseDeviceSetup(std::string_view text);

// Checks a set-up as it is written, a few lines at a time, each in the
// time it takes to parse them: Add() takes lines after those accepted so
// far, or throws SetupError and leaves the set-up as it was.
class SetupChecker {
 public:
  SetupChecker();
  ~SetupChecker();
  SetupChecker(const SetupChecker&) = delete;
  SetupChecker& operator=(const SetupChecker&) = delete;
  void Add(std::string_view lines);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The set-up used when none is named on the command line (default.setup,
// built into the program).
extern const std::string_view kDefaultDeviceSetup;

// Dotted IPv4 text to its 32-bit value; leading zeros are fine, as in the
// console's padded "127.000.000.001". nullopt for anything else.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4Text(std::uint32_t address);

}  // namespace vorlane::sim
