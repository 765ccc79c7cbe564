// vorlanectl decode beside tshark with the Wireshark dissector, on the same
// generated capture in the same run: CPU seconds (user + system) of each
// and decode's peak memory, at two sizes, so that a decode whose memory
// grows with the file shows. One table line per way of reading:
//   decode            vorlanectl decode FILE          tshark -r FILE
//   decode -Y FILTER  vorlanectl decode -Y FILTER     tshark -r FILE -Y FILTER
//   decode --stats    vorlanectl decode --stats FILE  tshark -r FILE -q
// A row whose option `vorlanectl decode --help` does not list is left out.
//
// Usage: bench_decode [--smoke] [--no-tshark] [--filter EXPRESSION]
// --smoke: one small size (the test command runs it to keep it working);
// its figures mean little. Nothing here asserts a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_captures.h"

extern char** environ;

namespace {

namespace captures = vorlane::captures;

struct Measured {
  double cpuSeconds = -1;  // -1: it did not run, or failed
  long peakKiB = -1;
};

// A child run to its end, its output to `output` (or nowhere).
Measured Run(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Measured measured;
  if (spawned != 0) return measured;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return measured;
  measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  measured.peakKiB = usage.ru_maxrss;
  return measured;
}

// One connection of `messages` messages: requests and their replies, each
// in a segment of its own, as a console's session looks on the wire.
void WriteCapture(const std::string& path, std::size_t messages) {
  captures::PacketFile file(path);
  captures::Connection c(file);
  const vorlane::ByteString request = captures::Request();
  const vorlane::ByteString reply = captures::Reply();
  for (std::size_t i = 0; i < messages / 2; ++i) {
    c.Send(true, request);
    c.Send(false, reply);
  }
  c.Close(true);
  c.Close(false);
}

// Whether `vorlanectl decode --help` lists the option.
bool DecodeTakes(const std::string& scratch, const std::string& option) {
  const std::string help = scratch + "/help.txt";
  if (Run({VORLANECTL_BINARY, "decode", "--help"}, help).cpuSeconds < 0) return false;
  std::ifstream in(help);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  for (std::size_t at = all.find(option); at != std::string::npos; at = all.find(option, at + 1)) {
    const char after = at + option.size() < all.size() ? all[at + option.size()] : ' ';
    const char before = at > 0 ? all[at - 1] : ' ';
    if ((before == ' ' || before == ',') && (after == ' ' || after == ',' || after == '\n' || after == '=')) return true;
  }
  return false;
}

struct Row {
  std::string name;
  std::vector<std::string> decode;  // after "vorlanectl decode"
  std::vector<std::string> tshark;  // after tshark's file and dissector
};

std::string Ratio(double a, double b) {
  if (a < 0 || b <= 0) return "     -";
  char text[32];
  std::snprintf(text, sizeof text, "%6.3f", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, tshark = true;
  std::string filter = "vorlane.request_id == 0x02000003";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else if (a == "--no-tshark") {
      tshark = false;
    } else if (a == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_decode [--smoke] [--no-tshark] [--filter EXPRESSION]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/bench-decode-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;

  std::vector<Row> rows = {{"decode", {}, {}}};
  if (DecodeTakes(scratch, "-Y")) rows.push_back({"decode -Y", {"-Y", filter}, {"-Y", filter}});
  if (DecodeTakes(scratch, "--stats")) rows.push_back({"decode --stats", {"--stats"}, {"-q"}});
  const std::vector<std::size_t> sizes = smoke ? std::vector<std::size_t>{2000}
                                               : std::vector<std::size_t>{40000, 160000};

  std::printf("decode and tshark -X lua_script:vorlane.lua on one connection of requests and replies\n");
  std::printf("(CPU seconds, user + system; decode's peak resident memory; -Y %s)\n", filter.c_str());
  std::printf("%-15s %8s | %9s %9s | %9s %7s\n", "", "messages", "decode s", "peak MiB", "tshark s", "ratio");
  for (const std::size_t messages : sizes) {
    const std::string path = scratch + "/capture.pcap";
    WriteCapture(path, messages);
    for (const Row& row : rows) {
      std::vector<std::string> decode = {VORLANECTL_BINARY, "decode"};
      decode.insert(decode.end(), row.decode.begin(), row.decode.end());
      decode.push_back(path);
      const Measured ours = Run(decode);
      Measured theirs;
      if (tshark) {
        std::vector<std::string> args = {"tshark", "-r", path, "-X", std::string("lua_script:") + VORLANE_DISSECTOR,
                                         "-d", "tcp.port==" + std::to_string(captures::kDevicePort) + ",vorlane"};
        args.insert(args.end(), row.tshark.begin(), row.tshark.end());
        theirs = Run(args);
      }
      std::printf("%-15s %8zu | %9.3f %9.1f | %9.3f %7s\n", row.name.c_str(), messages, ours.cpuSeconds,
                  static_cast<double>(ours.peakKiB) / 1024.0, theirs.cpuSeconds,
                  Ratio(ours.cpuSeconds, theirs.cpuSeconds).c_str());
      std::fflush(stdout);
      if (ours.cpuSeconds < 0) {
        std::fprintf(stderr, "bench_decode: vorlanectl decode failed on %s\n", path.c_str());
        std::filesystem::remove_all(scratch);
        return 1;
      }
    }
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
