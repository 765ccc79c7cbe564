// vorlane-sim: the DUV device simulated on omniORB, for trying the console
// without hardware. Usage and set-up file format: README.md.

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>

#include "capture_streams.h"
#include "connection_logons.h"
#include "derive_setup.h"
#include "recording.h"
#include "replay.h"
#include "device_model.h"
#include "device_setup.h"
#include "servants.h"

// The process environment, walked by IgnoreHostOrbConfiguration to find every ORB* variable.
extern char** environ;

namespace {

using vorlane::sim::WriteLogLine;

// Printed to stdout with status 0 for --help or -h alone, and to stderr with status 2 for any
// argument list ParseOptions refuses.
constexpr std::string_view kUsage =
    "usage: vorlane-sim [PORT] [--setup FILE]\n"
    "       vorlane-sim [PORT] --replay CAPTURE [--device-port P] [--pace recorded]\n"
    "       vorlane-sim --derive-setup CAPTURE [--device-port P]\n"
    "  PORT            TCP port on 127.0.0.1 (default 5003; 0 lets the system choose)\n"
    "  --setup FILE    device set-up file (default: the built-in default.setup)\n"
    "  --replay CAPTURE\n"
    "                  answer every request with the device's recorded reply (pcap or pcapng)\n"
    "  --device-port P the device's TCP port in the capture (default: the end that was asked)\n"
    "  --pace recorded keep the capture's reply delays (default: answer at once)\n"
    "  --derive-setup CAPTURE\n"
    "                  write a set-up file with what the capture's replies tell to stdout\n";

// Its characters, used as raw bytes through KeyId, form the object key under which the
// device-control servant is activated. A client must name this exact key.
constexpr std::string_view kDeviceControlKey = "DUV/DeviceControl:1.0";
// The object key under which the out-service query servant is activated; clients must send these
// exact twelve bytes.
constexpr unsigned char kBinaryObjectKey[12] = {0x6A, 0x8F, 0x64, 0xE8, 0x47, 0x84,
                                                0x40, 0x26, 0x32, 0x21, 0x35, 0x75};

struct Options {
  // Stays 5003 unless a PORT argument is given. Unlike --device-port, 0 is accepted here and lets
  // the system choose.
  unsigned port = 5003;
  std::optional<std::string> setupFile;
  std::optional<std::string> replayFile;
  std::optional<std::string> deriveFile;
  std::optional<std::uint16_t> devicePort;
  bool recordedPace = false;
};

// The five-digit limit keeps stoul from throwing. "70000" passes the digit check but fails the
// range, and "0" is refused.
std::optional<std::uint16_t> PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(std::string(text));
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool portSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each value-taking option is accepted once and only with a value after it. A repeat or a
    // trailing "--setup" falls through to the last branch and refuses the whole command line.
    if (arg == "--setup" && i + 1 < argc && !options.setupFile) {
      options.setupFile = argv[++i];
    } else if (arg == "--replay" && i + 1 < argc && !options.replayFile) {
      options.replayFile = argv[++i];
    } else if (arg == "--derive-setup" && i + 1 < argc && !options.deriveFile) {
      options.deriveFile = argv[++i];
    } else if (arg == "--device-port" && i + 1 < argc && !options.devicePort) {
      options.devicePort = PortNumber(argv[++i]);
      if (!options.devicePort) return std::nullopt;
    } else if (arg == "--pace" && i + 1 < argc && std::string_view(argv[i + 1]) == "recorded") {
      options.recordedPace = true;
      ++i;
    } else if (!portSeen && !arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos &&
               arg.size() <= 5 && std::stoul(std::string(arg)) <= 65535) {
      options.port = static_cast<unsigned>(std::stoul(std::string(arg)));
      portSeen = true;
    } else {
      return std::nullopt;
    }
  }
  // One mode at a time; the capture options belong to the capture modes.
  const int modes = (options.setupFile ? 1 : 0) + (options.replayFile ? 1 : 0) + (options.deriveFile ? 1 : 0);
  if (modes > 1) return std::nullopt;
  // --device-port needs --replay or --derive-setup, --pace needs --replay, and --derive-setup
  // serves nothing, so it takes no PORT.
  if ((options.devicePort && !options.replayFile && !options.deriveFile) ||
      (options.recordedPace && !options.replayFile) || (options.deriveFile && portSeen)) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The listening address and idle behaviour are fixed here, so no omniORB
// configuration file or ORB* environment variable of the host can add an
// endpoint or turn connection scanning (which closes idle connections)
// back on.
void IgnoreHostOrbConfiguration() {
  // Names are collected first and removed afterwards, because unsetenv changes the environ array
  // this loop walks. An entry without '=' is taken whole as its name.
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("ORB")) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
  // Points omniORB at an empty configuration, so only the arguments built in Serve take effect. It
  // must run before ORB_init.
  setenv("OMNIORB_CONFIG", "/dev/null", 1);
}

// Copies the raw key bytes into an ObjectId sequence of the same length; a size of 0 gives an
// empty id.
PortableServer::ObjectId KeyId(const unsigned char* bytes, std::size_t size) {
  PortableServer::ObjectId id;
  id.length(static_cast<CORBA::ULong>(size));
  if (size > 0) std::memcpy(id.get_buffer(), bytes, size);
  return id;
}

// The port the ORB really listens on (the system's choice for port 0), as
// published in the object's reference.
std::optional<unsigned> ListeningPort(CORBA::Object_ptr reference) {
  // The IOR obtained here is released below once the first internet IIOP profile has been read.
  // With no such profile, nullopt is returned.
  omniIOR* ior = reference->_PR_getobj()->_getIOR();
  std::optional<unsigned> port;
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length() && !port; ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    port = body.address.port;
  }
  ior->release();
  return port;
}

// A stop request is served within the time limit whatever the clients do:
// a call blocked sending its reply to a client that reads nothing would hold
// the ORB's shutdown forever. Past the limit the process ends at once with
// the status it would have had; every log line is already flushed.
void StopWithin(CORBA::ORB_ptr orb, std::chrono::milliseconds limit, int status) {
  // The watchdog waits up to `limit` for `done`. The predicate also covers a notify that arrives
  // before the wait starts. _exit skips destructors and atexit handlers, so a blocked ORB cannot
  // keep the process alive.
  std::mutex mutex;
  std::condition_variable stopped;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!stopped.wait_for(lock, limit, [&] { return done; })) _exit(status);
  });
  orb->shutdown(true);
  orb->destroy();
  {
    // `done` is set under the lock so the watchdog cannot miss it between checking the predicate
    // and blocking.
    const std::lock_guard lock(mutex);
    done = true;
  }
  stopped.notify_one();
  watchdog.join();
}

int Serve(const vorlane::sim::DeviceSetup& setup, unsigned port, const sigset_t& stopSignals) {
  const std::string endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port);
  // The endpoint listens only on the loopback address. The scan periods of 0 keep idle connections
  // open, and the server call timeout of 0 lets calls run without limit.
  std::vector<std::string> args = {"vorlane-sim",
                                   "-ORBendPoint", endpoint,
                                   "-ORBscanGranularity", "0",
                                   "-ORBinConScanPeriod", "0",
                                   "-ORBoutConScanPeriod", "0",
                                   "-ORBserverCallTimeOutPeriod", "0"};
  // ORB_init takes a mutable, null-terminated argv, so the pointers refer to the strings in
  // `args`, which outlive the call.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  CORBA::ORB_var orb;
  try {
    orb = CORBA::ORB_init(argc, argv.data(), "omniORB4");
  } catch (const CORBA::Exception& error) {
    std::fprintf(stderr, "vorlane-sim: the ORB did not start: %s\n", error._name());
    return 1;
  }

  // Declared before the servants are created and destroyed only after the ORB's destroy, which
  // deletes the servants that refer to model and logons.
  vorlane::sim::DeviceModel model(setup);
  vorlane::sim::ConnectionLogons logons(setup.logonRequired);
  logons.Install();
  int status = 0;
  bool stopRequested = false;
  try {
    // omniINSPOA uses the given object ids as object keys, so clients can reach the servants
    // through the fixed keys above.
    CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);

    // The servants belong to the POA from here on; it deletes them when the
    // ORB is destroyed, while `model` still lives.
    const auto deviceId =
        KeyId(reinterpret_cast<const unsigned char*>(kDeviceControlKey.data()), kDeviceControlKey.size());
    auto* device = new vorlane::sim::DeviceControlServant(model, logons);
    poa->activate_object_with_id(deviceId, device);
    // After activation, the POA holds the remaining reference and deletes the servant when the ORB
    // is destroyed.
    device->_remove_ref();

    const auto queryId = KeyId(kBinaryObjectKey, sizeof kBinaryObjectKey);
    auto* query = new vorlane::sim::OutServiceQueryServant(model, logons);
    poa->activate_object_with_id(queryId, query);
    query->_remove_ref();

    // Requests for either object are served only after the POA manager is activated.
    poa->the_POAManager()->activate();

    CORBA::Object_var reference = poa->id_to_reference(deviceId);
    const auto actualPort = ListeningPort(reference);
    // Reported as "cannot serve", like any other CORBA failure during set-up.
    if (!actualPort) throw CORBA::INITIALIZE();
    std::printf("vorlane-sim listening on 127.0.0.1:%u\n", *actualPort);
    std::fflush(stdout);

    int signal = 0;
    // Only this thread receives the stop signals, because main blocked them in every thread
    // beforehand.
    sigwait(&stopSignals, &signal);
    WriteLogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    stopRequested = true;
  } catch (const CORBA::Exception& error) {
    std::fprintf(stderr, "vorlane-sim: cannot serve on 127.0.0.1:%u: %s\n", port, error._name());
    status = 1;
  }
  // Without a stop request, the ORB has been running only if a set-up step failed, so it is
  // stopped without the watchdog.
  if (!stopRequested) {
    orb->shutdown(true);
    orb->destroy();
    return status;
  }
  // Shutdown after a stop request has one second; past that, StopWithin ends the process with
  // `status`.
  StopWithin(orb, std::chrono::seconds(1), status);
  return status;
}

}  // namespace

// Order matters: help, options, derive mode (which exits before any set-up is read), reading the
// capture, parsing the set-up, blocking signals, then replay or serve.
int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  if (options->deriveFile) {
    try {
      const auto recording = vorlane::sim::ReadRecording(*options->deriveFile, options->devicePort);
      const std::string text = vorlane::sim::DeriveSetup(recording, *options->deriveFile);
      std::fputs(text.c_str(), stdout);
      // A failed flush of the written set-up text counts as a failure, with status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const vorlane::sim::CaptureError& error) {
      std::fprintf(stderr, "vorlane-sim: %s\n", error.what());
      return 2;
    }
  }

  std::optional<vorlane::sim::Recording> recording;
  if (options->replayFile) {
    try {
      recording = vorlane::sim::ReadRecording(*options->replayFile, options->devicePort);
    } catch (const vorlane::sim::CaptureError& error) {
      std::fprintf(stderr, "vorlane-sim: %s\n", error.what());
      return 2;
    }
    std::size_t replies = 0;
    // Exchanges with an empty answer have no recorded reply.
    for (const auto& exchange : recording->exchanges) replies += exchange.answer.empty() ? 0 : 1;
    WriteLogLine("replaying " + *options->replayFile + ": " + std::to_string(recording->exchanges.size()) +
                 " requests, " + std::to_string(replies) + " with a recorded reply, on " +
                 std::to_string(recording->connections) + " connections" +
                 (recording->gaps > 0 ? "; the capture lacks bytes in " + std::to_string(recording->gaps) + " places"
                                      : std::string()) +
                 (recording->strayMessages > 0
                      ? "; " + std::to_string(recording->strayMessages) + " device messages answer no request (not sent)"
                      : std::string()));
  }

  vorlane::sim::DeviceSetup setup;
  try {
    // Modes are exclusive, so in replay mode this branch is skipped and the built-in text is
    // parsed, even though Replay does not receive the parsed set-up.
    if (options->setupFile) {
      const auto text = ReadFile(*options->setupFile);
      if (!text) {
        std::fprintf(stderr, "vorlane-sim: cannot read %s: %s\n", options->setupFile->c_str(),
                     std::strerror(errno));
        return 2;
      }
      setup = vorlane::sim::ParseDeviceSetup(*text);
    } else {
      setup = vorlane::sim::ParseDeviceSetup(vorlane::sim::kDefaultDeviceSetup);
    }
  } catch (const vorlane::sim::SetupError& error) {
    // Errors in the built-in text are reported under the name default.setup.
    std::fprintf(stderr, "vorlane-sim: %s: %s\n", options->setupFile.value_or("default.setup").c_str(),
                 error.what());
    return 2;
  }

  // Blocked before the ORB starts its threads, so that they inherit the
  // mask and only sigwait below sees the stop request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the replay or ORB threads exist, so those threads inherit the mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (recording) {
    return vorlane::sim::Replay(*recording, {.port = options->port, .recordedPace = options->recordedPace},
                                stopSignals);
  }
  // Runs only on the serve path, and before Serve calls ORB_init.
  IgnoreHostOrbConfiguration();
  return Serve(setup, options->port, stopSignals);
}
