// The simulator as a program: start-up refusals and a clean stop.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "sim_process.h"

namespace vorlane::sim::test {
namespace {

// True when part occurs anywhere in text. Exact equality would not work, because the log may hold
// more lines around the expected message.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SimProcessTest, StopsCleanlyOnSigintAndSigterm) {
  // Each signal gets a fresh simulator. A nonzero port shows that the port 0 request was resolved
  // to a real listening port.
  for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    SimProcess sim;
    ASSERT_TRUE(sim.port().has_value()) << sim.log();
    EXPECT_NE(*sim.port(), 0U);
    // Stop gives 0 only when the simulator exited by itself with status 0, not 128 plus the signal
    // number.
    EXPECT_EQ(sim.Stop(signal), 0) << sim.log();
    // Sanitizer builds may append their own notes after the log.
    EXPECT_TRUE(sim.log().starts_with(std::string("stopping on ") + name + "\n")) << sim.log();
  }
}

TEST(SimProcessTest, RefusesAPortThatIsTaken) {
  SimProcess first;
  ASSERT_TRUE(first.port().has_value()) << first.log();
  // The first simulator's port is passed as an all-digit argument, so SimProcess adds no port 0.
  // The second process must then try the taken port and exit with status 1.
  SimProcess second({std::to_string(*first.port())});
  EXPECT_FALSE(second.port().has_value());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(Contains(second.log(), "vorlane-sim: cannot serve on 127.0.0.1:" + std::to_string(*first.port())))
      << second.log();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.log();
}

TEST(SimProcessTest, RefusesBadArgumentsAndSetupFiles) {
  const TempFile broken("board 1 mode 0 ports 2\nstream sideways\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Every case must fail before the ready line, with exit status 2. "70000" and "65536" lie above
  // the largest TCP port, and "--setup" without a file name is incomplete.
  const Case cases[] = {
      {{"0", "--verbose"}, "usage: vorlane-sim [PORT] [--setup FILE]"},
      {{"0", "70000"}, "usage:"},
      {{"65536"}, "usage:"},
      {{"0", "--setup"}, "usage:"},
      {{"0", "--setup", "/nonexistent/device.setup"}, "vorlane-sim: cannot read /nonexistent/device.setup"},
      {{"0", "--setup", broken.path()},
       "vorlane-sim: " + broken.path() + ": setup line 2: stream needs \"in\" or \"out\" first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SimProcess sim(c.args);
    EXPECT_FALSE(sim.port().has_value());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_TRUE(Contains(sim.log(), c.message)) << sim.log();
  }
}

}  // namespace
}  // namespace vorlane::sim::test
