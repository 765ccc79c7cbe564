// The test process's own omniORB client, started once for all tests.
#pragma once

#include <omniORB4/CORBA.h>

namespace vorlane::sim::test {

CORBA::ORB_ptr ClientOrb();

}  // namespace vorlane::sim::test
