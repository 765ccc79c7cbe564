// Captures of one long reply in 1-byte segments, in order and the last
// byte first, read by the console's capture reader and by tshark with
// vorlane.lua, each beside tshark with its own GIOP dissector alone on the
// same file in the same run (CPU seconds: user + system).
//
// Usage: bench_capture [--smoke] [--no-tshark]
// --smoke: one small size (the test command runs it to keep it working);
// its figures mean little. Nothing here asserts a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hostile_captures.h"
#include "traffic/capture_reader.h"

extern char** environ;

namespace {

namespace captures = vorlane::captures;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A child's CPU seconds (user + system), or -1 when it did not run or failed.
double ChildCpuSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WriteCapture(const std::string& path, std::size_t replyBytes, bool reversed) {
  captures::PacketFile file(path);
  captures::Connection c(file);
  c.Send(true, captures::Request());
  const vorlane::ByteString reply = captures::Reply(vorlane::ByteString(replyBytes - 24, 0));
  if (reversed) {
    c.SendReversed(false, reply);
  } else {
    c.Send(false, reply, 1);
  }
  c.Close(false);
}

std::string Ratio(double a, double b) {
  if (a < 0 || b <= 0) return "   -";
  char text[32];
  std::snprintf(text, sizeof text, "%5.2fx", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, tshark = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else if (a == "--no-tshark") {
      tshark = false;
    } else {
      std::fprintf(stderr, "usage: bench_capture [--smoke] [--no-tshark]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/bench-capture-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  const std::vector<std::size_t> sizes = smoke ? std::vector<std::size_t>{2000}
                                               : std::vector<std::size_t>{10000, 20000, 40000};
  std::printf("%-9s %7s | %9s %9s %7s | %9s %7s\n", "segments", "bytes", "reader s", "GIOP s", "ratio", "plugin s",
              "ratio");
  for (const bool reversed : {false, true}) {
    for (const std::size_t bytes : sizes) {
      const std::string path = scratch + "/capture.pcap";
      WriteCapture(path, bytes, reversed);
      const double start = ProcessCpuSeconds();
      const vorlane::OpenedCapture opened = vorlane::ReadCapture(path);
      const double reader = ProcessCpuSeconds() - start;
      if (!opened.log) {
        std::fprintf(stderr, "bench_capture: the reader failed: %s\n", opened.error.c_str());
        return 1;
      }
      double giop = -1, plugin = -1;
      if (tshark) {
        giop = ChildCpuSeconds({"tshark", "-r", path, "-d", "tcp.port==5003,giop"});
        plugin = ChildCpuSeconds({"tshark", "-r", path, "-X", std::string("lua_script:") + VORLANE_DISSECTOR});
      }
      std::printf("%-9s %7zu | %9.3f %9.3f %7s | %9.3f %7s\n", reversed ? "reversed" : "in order", bytes, reader,
                  giop, Ratio(reader, giop).c_str(), plugin, Ratio(plugin, giop).c_str());
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
