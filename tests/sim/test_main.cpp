#include <gtest/gtest.h>

#include "client_orb.h"

namespace vorlane::sim::test {
namespace {

CORBA::ORB_var orb;

// Destroying the ORB at the end lets LeakSanitizer see a clean exit.
class ClientOrbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!CORBA::is_nil(orb)) {
      orb->destroy();
      orb = CORBA::ORB::_nil();
    }
  }
};

}  // namespace

CORBA::ORB_ptr ClientOrb() {
  if (CORBA::is_nil(orb)) {
    // No connection scanning here either: a test must never see its
    // connection closed for idleness.
    const char* options[][2] = {{"scanGranularity", "0"}, {nullptr, nullptr}};
    int argc = 0;
    orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  }
  return orb;
}

}  // namespace vorlane::sim::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vorlane::sim::test::ClientOrbEnvironment);
  return RUN_ALL_TESTS();
}
