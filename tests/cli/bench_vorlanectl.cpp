// Figures for vorlanectl, each beside a reference measured in the same run
// (printed, never asserted):
//   1. time and peak memory against peers that flood it, with --timeout 3,
//      beside a peer that stays silent for the same time-out;
//   2. a plan of 10 devices (10 simulators) with --jobs 1 and --jobs 10;
//   3. one device's whole workflow with vorlanectl beside an omniORB client
//      making the same calls (and beside vorlanectl --version, the cost of
//      starting the process at all).
// Run: build/default/tests/cli/bench_vorlanectl
#include <netinet/in.h>
#include <omniORB4/CORBA.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device.hh"
#include "flood_peer.h"
#include "sim_process.h"

using vorlane::sim::test::SimProcess;
using Clock = std::chrono::steady_clock;

namespace {

// One timed run: wall-clock seconds from just before fork to just after wait4, the child's peak
// resident size from wait4's rusage (ru_maxrss, KiB on Linux), and its exit code, or -1 when it
// did not exit normally, such as when a signal killed it.
struct Measured {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs vorlanectl with the arguments, output to /dev/null.
Measured RunCli(const std::vector<std::string>& arguments) {
  std::fflush(stdout);  // or the child's freopen writes the parent's buffer again
  const auto start = Clock::now();
  const pid_t child = ::fork();
  // Only the child takes this branch. It builds argv, silences its output and execs; if execv
  // returns, _exit(127) ends it without running the parent's code or flushing copied stdio
  // buffers.
  if (child == 0) {
    // The c_str pointers stay valid until execv, because `arguments` lives on in the child's copy
    // of the parent's memory.
    std::vector<char*> argv{const_cast<char*>(VORLANECTL_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs argv to end with a null pointer.
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(VORLANECTL_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 fills this for the one child waited on, so ru_maxrss is vorlanectl's peak, not the
  // benchmark's own.
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // The time includes fork and exec. That is why OneDevice also times --version, as the cost of
  // starting a process.
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Accepts and never answers: the reference for the floods.
class SilentPeer {
 public:
  // The address is value-initialised, so sin_port is 0 and the kernel picks a free loopback port;
  // getsockname then reads that port back.
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);  // the kernel completes the handshake: nothing to accept
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// Writes `text` to `path` and returns the path, so callers can use it in place. A failure to open
// the file is not reported.
std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

// Runs the silent reference first, then each flood against a fresh FloodPeer. Each row prints its
// time and memory as ratios to the reference.
void Floods(const std::string& settings) {
  std::printf("1. --timeout 3 against floods (each beside a silent peer, the reference)\n");
  // 64 KiB of pseudo-random bytes from the fixed seed 7, so every run sends the same stream.
  std::string random(64 * 1024, '\0');
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  random[0] = 'r';
  std::string requests;  // whole GIOP Request messages, which are no replies
  {
    // A 65536-byte zero body. The 4-byte size field after the 8 header bytes holds 65536, so each
    // chunk is 65548 bytes and its size field matches its body.
    std::string body(64 * 1024, '\0');
    std::string header = "GIOP\x01\x01\x01";
    header += '\0';
    const std::uint32_t size = static_cast<std::uint32_t>(body.size());
    header.append(reinterpret_cast<const char*>(&size), 4);  // little-endian here
    requests = header + body;
  }
  const SilentPeer silent;
  const Measured reference =
      RunCli({"--settings", settings, "--port", std::to_string(silent.port()), "--timeout", "3", "logon"});
  std::printf("   silent peer:            %6.2f s, peak %7ld KiB, exit %d (reference)\n", reference.seconds,
              reference.peakKiB, reference.status);
  // `chunk` is a reference: `random` and `requests` outlive the loop that reads it.
  const struct {
    const char* name;
    const std::string& chunk;
  } floods[] = {{"random bytes", random}, {"GIOP, no reply", requests}};
  for (const auto& flood : floods) {
    // std::uint64_t{64} << 30 is 68719476736 bytes (64 GiB).
    cli_test::FloodPeer peer(flood.chunk, std::uint64_t{64} << 30);
    const Measured m =
        RunCli({"--settings", settings, "--port", std::to_string(peer.port()), "--timeout", "3", "logon"});
    // Read after vorlanectl has exited. When false, the row is marked as the peer stopping first.
    const bool hungUp = peer.ClientHungUp();
    std::printf(
        "   %-22s  %6.2f s, peak %7ld KiB, exit %d; %.2fx the time, %.2fx the memory of the reference; "
        "%.1f MiB sent by the peer%s\n",
        flood.name, m.seconds, m.peakKiB, m.status, m.seconds / reference.seconds,
        static_cast<double>(m.peakKiB) / static_cast<double>(reference.peakKiB),
        static_cast<double>(peer.sent()) / (1 << 20), hungUp ? "" : " (the peer stopped first)");
  }
}

// 14 words. OneDevice passes them as one vorlanectl command line; Plan writes them as the plan's
// "steps" array.
const std::vector<std::string> kWorkflow = {"logon",  "port-mode", "input-lookup", "output-lookup", "list",
                                            "add",    "list",      "switch-to",    "added",         "query",
                                            "switch", "1",         "delete",       "logoff"};

void Plan(const std::string& dir, const std::string& settings) {
  std::printf("2. a plan of 10 devices, each on its own simulator, the whole workflow\n");
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::string devices;
  // Ten simulators, one per device. If one reports no port, the plan is skipped altogether.
  for (int i = 0; i < 10; ++i) {
    sims.push_back(std::make_unique<SimProcess>());
    if (!sims.back()->port()) {
      std::printf("   a simulator did not start\n");
      return;
    }
    // For i = 0 on port 4000 this adds {"name":"d0","port":4000}; later devices get a leading
    // comma.
    devices += std::string(i ? "," : "") + "{\"name\":\"d" + std::to_string(i) +
               "\",\"port\":" + std::to_string(*sims.back()->port()) + "}";
  }
  std::string steps;
  // Makes "logon","port-mode",… with no escaping, since no word contains a quote.
  for (const std::string& word : kWorkflow) steps += (steps.empty() ? "\"" : ",\"") + word + "\"";
  const std::string plan = WriteFile(dir + "/plan.json", "{\"steps\":[" + steps + "],\"devices\":[" + devices + "]}");
  // The same plan runs twice against the same simulators, first with one job and then with ten. A
  // ratio below 1 means the parallel run was faster.
  const Measured one = RunCli({"--settings", settings, "--plan", plan, "--jobs", "1"});
  const Measured ten = RunCli({"--settings", settings, "--plan", plan, "--jobs", "10"});
  std::printf("   --jobs 1:  %6.3f s, exit %d (reference)\n", one.seconds, one.status);
  std::printf("   --jobs 10: %6.3f s, exit %d; %.2fx the time of --jobs 1\n", ten.seconds, ten.status,
              ten.seconds / one.seconds);
  for (auto& sim : sims) sim->Stop(SIGTERM);
}

// A one-entry stream list. The workflow calls it with direction 1 for the input lookup and 0 for
// the output lookup.
DUV::StreamAddressList Streams(CORBA::Octet direction) {
  DUV::StreamAddressList list;
  list.length(1);
  list[0].direction = direction;
  list[0].reserved = 0;
  list[0].board = 1;
  list[0].portIndex = 0;
  list[0].ip = "127.0.0.1";
  list[0].udpPort = 1000;
  return list;
}

// The same calls as kWorkflow, through omniORB, on a connection of its own.
bool OmniOrbWorkflow(CORBA::ORB_ptr orb, const SimProcess& sim) {
  // Both references come from the simulator's corbaloc. _unchecked_narrow skips the remote type
  // check, so no extra round trip is timed.
  CORBA::Object_var deviceObject = orb->string_to_object(sim.corbaloc("DUV/DeviceControl:1.0").c_str());
  DUV::DeviceControl_var device = DUV::DeviceControl::_unchecked_narrow(deviceObject);
  CORBA::Object_var queryObject = orb->string_to_object(sim.corbaloc("%6A%8F%64%E8%47%84%40%26%32%21%35%75").c_str());
  DUV::OutServiceQuery_var query = DUV::OutServiceQuery::_unchecked_narrow(queryObject);
  const DUV::ServiceLocator output{1, 0, 10, 1};
  try {
    device->LogOn(0, "quern", "quern", 256);
    device->GetGbePortMode(1);
    // The index the input lookup returns becomes a field of the source record added below.
    const CORBA::ULong inputIndex = device->IPS_FindTSs(1, Streams(1));
    device->IPS_FindTSs(1, Streams(0));
    DUV::SourceRecordList_var before = device->AlternateSourcesGet(output);
    DUV::SourceRecordList add;
    add.length(1);
    add[0] = DUV::SourceRecord{1, 0, inputIndex, 1, 0};
    device->AlternateSourcesAdd(output, add);
    DUV::SourceRecordList_var after = device->AlternateSourcesGet(output);
    // `added` ends as the last sourceId in `after` that is not in `before`, or 0 if none is new.
    // For example, before {3} and after {3,7} give 7.
    CORBA::ULong added = 0;
    for (CORBA::ULong i = 0; i < after->length(); ++i) {
      bool listed = false;
      for (CORBA::ULong j = 0; j < before->length(); ++j) listed = listed || before[j].sourceId == after[i].sourceId;
      if (!listed) added = after[i].sourceId;
    }
    device->SwitchToAlternateSource(output, added);
    DUV::OutServiceDescription_var description = query->IPS_OutServiceGetL(output, 1);
    device->SwitchToAlternateSource(output, after[0].sourceId);
    device->AlternateSourcesDelete(output, after[0].sourceId);
    device->LogOff("quern");
  } catch (const CORBA::Exception& e) {
    std::printf("   omniORB client: %s\n", e._name());
    return false;
  }
  return true;
}

// Takes the values by value, so the caller's order is untouched. For 15 values it returns index 7,
// the eighth smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void OneDevice(const std::string& settings) {
  std::printf("3. one device's whole workflow (median of 15 runs each)\n");
  SimProcess sim;
  if (!sim.port()) return;
  // ORB_init expects the option table to end with a null pair. This one setting applies to every
  // ORB created below.
  const char* options[][2] = {{"scanGranularity", "0"}, {nullptr, nullptr}};
  // With argc 0 and a null argv, no command-line options reach the ORB.
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  std::vector<double> cli, version, omni;
  std::vector<std::string> arguments{"--settings", settings, "--port", std::to_string(*sim.port())};
  arguments.insert(arguments.end(), kWorkflow.begin(), kWorkflow.end());
  int failures = 0;
  // Each run interleaves the CLI, --version and omniORB measurements, so a change in machine load
  // affects all three alike.
  for (int run = 0; run < 15; ++run) {
    const Measured m = RunCli(arguments);
    failures += m.status != 0;
    cli.push_back(m.seconds);
    version.push_back(RunCli({"--version"}).seconds);
    // A fresh ORB and connection each time, as vorlanectl has.
    orb->destroy();
    orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    // The clock starts after ORB_init, so the omniORB figure leaves out ORB start-up but includes
    // setting up the connection.
    const auto start = Clock::now();
    failures += !OmniOrbWorkflow(orb, sim);
    omni.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // c - v estimates the workflow's cost beyond starting the process, and is compared with the
  // in-process client.
  const double o = Median(omni), c = Median(cli), v = Median(version);
  std::printf("   omniORB client (in process, new connection): %7.2f ms (reference)\n", o * 1e3);
  std::printf("   vorlanectl process:                          %7.2f ms, %.2fx\n", c * 1e3, c / o);
  std::printf("   vorlanectl --version (process start alone):  %7.2f ms; the workflow beyond it %.2f ms, %.2fx\n",
              v * 1e3, (c - v) * 1e3, (c - v) / o);
  if (failures) std::printf("   %d runs failed\n", failures);
  orb->destroy();
  sim.Stop(SIGTERM);
}

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/bench_vorlanectl.XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  // One empty settings file serves all three sections.
  const std::string settings = WriteFile(dir + "/empty.ini", "");
  Floods(settings);
  Plan(dir, settings);
  OneDevice(settings);
  // Removes only the two files written here; rmdir succeeds only once the folder is empty.
  std::remove((dir + "/empty.ini").c_str());
  std::remove((dir + "/plan.json").c_str());
  ::rmdir(dir.c_str());
  return 0;
}
