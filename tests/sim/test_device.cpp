// The simulator driven through real GIOP by an omniORB client built from the
// same IDL: every operation and the device's state rules, against the
// default set-up (sim/default.setup).

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_orb.h"
#include "device.hh"
#include "device_setup.h"
#include "sim_process.h"

// Comparison and printing for the IDL structs, found by argument lookup.
namespace DUV {

// Compares board, port index, transport index, SID and source id, so EXPECT_EQ can compare IDL
// records and vectors of them. Two records for the same input under different ids are unequal.
bool operator==(const SourceRecord& a, const SourceRecord& b) {
  return a.board == b.board && a.portIndex == b.portIndex && a.transportIndex == b.transportIndex &&
         a.sid == b.sid && a.sourceId == b.sourceId;
}

// Compares board, port index, transport index and program, so descriptions' locators can be
// checked with EXPECT_EQ.
bool operator==(const ServiceLocator& a, const ServiceLocator& b) {
  return a.board == b.board && a.portIndex == b.portIndex && a.transportIndex == b.transportIndex &&
         a.program == b.program;
}

// gtest finds PrintTo by argument lookup in DUV, so failed comparisons print this compact form
// instead of raw bytes.
void PrintTo(const SourceRecord& r, std::ostream* out) {
  *out << "{board " << r.board << " port " << r.portIndex << " ts " << r.transportIndex << " sid " << r.sid
       << " id " << r.sourceId << "}";
}

void PrintTo(const ServiceLocator& l, std::ostream* out) {
  *out << "{board " << l.board << " port " << l.portIndex << " ts " << l.transportIndex << " program "
       << l.program << "}";
}

}  // namespace DUV

namespace vorlane::sim::test {
namespace {

// The DeviceControl object's key, used as given in its corbaloc.
constexpr const char* kDeviceKey = "DUV/DeviceControl:1.0";
// The query object's key is passed already percent-escaped, as a corbaloc object key is written,
// and is used as given.
constexpr const char* kBinaryKey = "%6A%8F%64%E8%47%84%40%26%32%21%35%75";

// Builds a locator in field order: board, port index, transport index, program.
DUV::ServiceLocator Locator(CORBA::UShort board, CORBA::UShort port, CORBA::ULong ts, CORBA::ULong program) {
  return {board, port, ts, program};
}

DUV::SourceRecord Record(CORBA::UShort board, CORBA::UShort port, CORBA::ULong ts, CORBA::ULong sid,
                         CORBA::ULong id) {
  return {board, port, ts, sid, id};
}

// The sequence length is set first so that indexing writes into allocated elements. An empty list
// gives a sequence of length 0.
DUV::SourceRecordList List(std::initializer_list<DUV::SourceRecord> records) {
  DUV::SourceRecordList list;
  list.length(static_cast<CORBA::ULong>(records.size()));
  CORBA::ULong i = 0;
  for (const auto& record : records) list[i++] = record;
  return list;
}

DUV::StreamAddressList Streams(std::initializer_list<DUV::StreamAddress> addresses) {
  DUV::StreamAddressList list;
  list.length(static_cast<CORBA::ULong>(addresses.size()));
  CORBA::ULong i = 0;
  for (const auto& address : addresses) list[i++] = address;
  return list;
}

// reserved is set to 0 explicitly, so every address sent carries a defined value there.
DUV::StreamAddress Address(CORBA::Octet direction, CORBA::UShort board, CORBA::UShort port, const char* ip,
                           CORBA::UShort udp) {
  DUV::StreamAddress address;
  address.direction = direction;
  address.reserved = 0;
  address.board = board;
  address.portIndex = port;
  address.ip = ip;
  address.udpPort = udp;
  return address;
}

// Copies the sequence's elements into a vector so gtest can compare them with a braced vector.
std::vector<DUV::SourceRecord> Vector(const DUV::SourceRecordList& list) {
  return std::vector<DUV::SourceRecord>(list.get_buffer(), list.get_buffer() + list.length());
}

// The default set-up, as the console's default fields reach it.
const DUV::ServiceLocator kOutput = Locator(1, 0, 10, 1);
// The default output's first listed source, with id 100; kAlternate follows with id 101.
const DUV::SourceRecord kMain = Record(2, 1, 31, 101, 100);
const DUV::SourceRecord kAlternate = Record(2, 2, 32, 102, 101);
const DUV::SourceRecord kDefaultInput = Record(1, 0, 20, 1, 0);  // id 0: the device picks one
// The ids in use are 100 and 101 on kOutput and 200 on kModeOneOutput. The largest is 200, so the
// first id the device hands out is 201.
constexpr CORBA::ULong kFreshId = 201;                           // one above the largest id in use
// Board 2 runs port mode 1, so the port the console typed as 2 is located with port index 0.
const DUV::ServiceLocator kModeOneOutput = Locator(2, 0, 40, 1);  // typed port 2 on a mode-1 board

class SimulatorTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. _unchecked_narrow skips the remote type check, so nothing reaches the
  // simulator until the first operation.
  void Start(std::vector<std::string> args = {}) {
    sim_ = std::make_unique<SimProcess>(std::move(args));
    ASSERT_TRUE(sim_->port().has_value()) << sim_->log();
    CORBA::Object_var device = ClientOrb()->string_to_object(sim_->corbaloc(kDeviceKey).c_str());
    device_ = DUV::DeviceControl::_unchecked_narrow(device);
    CORBA::Object_var query = ClientOrb()->string_to_object(sim_->corbaloc(kBinaryKey).c_str());
    query_ = DUV::OutServiceQuery::_unchecked_narrow(query);
  }

  // Runs only when Start created a simulator. Status 0 after SIGTERM shows a clean stop, and a
  // test that already stopped it gets the cached code back.
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->Stop(SIGTERM), 0) << sim_->log();
    }
  }

  // The _var owns the returned sequence and frees it after its elements are copied into the
  // vector.
  std::vector<DUV::SourceRecord> Sources(const DUV::ServiceLocator& output) {
    DUV::SourceRecordList_var list = device_->AlternateSourcesGet(output);
    return Vector(list.in());
  }

  std::vector<CORBA::ULong> Ids(const DUV::ServiceLocator& output) {
    std::vector<CORBA::ULong> ids;
    for (const auto& source : Sources(output)) ids.push_back(source.sourceId);
    return ids;
  }

  // Uses the second query version with 1 as its second argument. The test of all four versions
  // checks that the others give the same description.
  DUV::OutServiceDescription_var Describe(const DUV::ServiceLocator& output) {
    return query_->IPS_OutServiceGetL_V2(output, 1);
  }

  std::unique_ptr<SimProcess> sim_;
  DUV::DeviceControl_var device_;
  DUV::OutServiceQuery_var query_;
};

// Logged on, as the console is before its steps.
class DefaultDeviceTest : public SimulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Logs on with the default set-up's user and password, so the tests below start with
    // operations allowed.
    device_->LogOn(0, "quern", "quern", 256);
  }
};

// The built-in set-up with operations allowed before any logon.
std::string DefaultSetupWithoutLogon() { return std::string(kDefaultDeviceSetup) + "\nlogon optional\n"; }

TEST_F(DefaultDeviceTest, LogOnAcceptsOnlyTheConfiguredUserAndPassword) {
  struct Case {
    const char* user;
    const char* password;
    bool accepted;
  };
  // Only the exact configured pair is accepted. A password differing in case, an empty password,
  // another user, and both fields empty are refused.
  const Case cases[] = {
      {"quern", "quern", true}, {"quern", "Quern", false}, {"quern", "", false},
      {"other", "quern", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    if (c.accepted) {
      EXPECT_NO_THROW(device_->LogOn(0, c.user, c.password, 256));
    } else {
      EXPECT_THROW(device_->LogOn(0, c.user, c.password, 256), DUV::LogonRefused);
    }
  }
}

TEST_F(DefaultDeviceTest, LogOffAlwaysSucceeds) {
  // Logging off a user who is not logged on, or an empty name, still succeeds.
  EXPECT_NO_THROW(device_->LogOff("quern"));
  EXPECT_NO_THROW(device_->LogOff("somebody else"));
  EXPECT_NO_THROW(device_->LogOff(""));
}

// Every operation of both objects waits for a logon on its connection; a
// refused logon and a logoff end it. The reason says which.
TEST_F(SimulatorTest, OperationsNeedALogonOnTheirConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  enum class Before { Nothing, LogOn, RefusedLogOn, LogOff };
  struct Case {
    const char* what;
    Before before;
    const char* reason;  // nullptr: the operation is answered
  };
  // The cases run in order on one connection, so each starts from the state the one before left. A
  // refused logon after a good one takes access away again, and a new logon restores it.
  const Case cases[] = {
      {"no logon yet", Before::Nothing, "log on first: this connection has not logged on"},
      {"a refused logon", Before::RefusedLogOn, "log on first: the last logon on this connection was refused"},
      {"logged on", Before::LogOn, nullptr},
      {"logged on, then refused", Before::RefusedLogOn,
       "log on first: the last logon on this connection was refused"},
      {"logged on again", Before::LogOn, nullptr},
      {"logged off", Before::LogOff, "log on again: this connection has logged off"},
  };
  // One call to each operation of both objects. Each must either be answered or raise NotLoggedOn
  // with the case's reason.
  const std::vector<std::function<void()>> operations = {
      [&] { device_->GetGbePortMode(1); },
      [&] { device_->IPS_FindTSs(1, Streams({Address(1, 1, 0, "127.0.0.1", 1000)})); },
      [&] { DUV::SourceRecordList_var list = device_->AlternateSourcesGet(kOutput); },
      [&] { device_->AlternateSourcesAdd(kOutput, List({})); },
      [&] { device_->SwitchToAlternateSource(kOutput, kMain.sourceId); },
      [&] { device_->AlternateSourcesDelete(kOutput, kMain.sourceId); },
      [&] { Describe(kOutput); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.before) {
      case Before::Nothing: break;
      case Before::LogOn: device_->LogOn(0, "quern", "quern", 256); break;
      case Before::RefusedLogOn: EXPECT_THROW(device_->LogOn(0, "quern", "wrong", 256), DUV::LogonRefused); break;
      case Before::LogOff: device_->LogOff("quern"); break;
    }
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(i);
      if (!c.reason) {
        EXPECT_NO_THROW(operations[i]());
        continue;
      }
      try {
        operations[i]();
        // Reached only when the call returned normally. Any other exception type escapes the try
        // and fails the test.
        ADD_FAILURE() << "answered without a logon";
      } catch (const DUV::NotLoggedOn& error) {
        EXPECT_STREQ(error.reason, c.reason);
      }
    }
  }
}

TEST_F(SimulatorTest, SetupLineMakesTheLogonOptional) {
  const TempFile setup(DefaultSetupWithoutLogon());
  ASSERT_NO_FATAL_FAILURE(Start({"--setup", setup.path()}));
  // Answered with no logon at all, and a refused logon afterwards does not take that away.
  EXPECT_EQ(device_->GetGbePortMode(1), 2U);
  EXPECT_THROW(device_->LogOn(0, "quern", "wrong", 256), DUV::LogonRefused);
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate}));
}

TEST_F(DefaultDeviceTest, PortModeOfEachBoard) {
  // Board 1 runs mode 2 and board 2 runs mode 1. A board missing from the set-up raises
  // UnknownBoard carrying the number asked for.
  EXPECT_EQ(device_->GetGbePortMode(1), 2U);
  EXPECT_EQ(device_->GetGbePortMode(2), 1U);
  try {
    device_->GetGbePortMode(7);
    ADD_FAILURE() << "board 7 does not exist";
  } catch (const DUV::UnknownBoard& error) {
    EXPECT_EQ(error.board, 7);
  }
}

TEST_F(DefaultDeviceTest, LookupFindsTheConfiguredStreams) {
  struct Case {
    DUV::StreamAddress address;
    CORBA::ULong transportIndex;
  };
  // Addresses are compared as numbers, so zero-padded and plain dotted forms name the same stream.
  // Input lookups ignore the port mode, while outputs on a mode-1 board count from the second
  // port.
  const Case cases[] = {
      {Address(0, 1, 0, "127.000.000.001", 1000), 10},  // the console's default output
      {Address(1, 1, 0, "127.000.000.001", 1000), 20},  // the same fields as an input
      {Address(1, 1, 0, "127.0.0.1", 1000), 20},        // unpadded address, same stream
      {Address(1, 2, 1, "239.001.001.001", 5000), 31},  // inputs ignore the port mode
      {Address(0, 2, 0, "127.000.000.001", 2000), 40},  // mode 1: output index 0 is the second port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address.ip));
    EXPECT_EQ(device_->IPS_FindTSs(c.address.board, Streams({c.address})), c.transportIndex);
  }
}

TEST_F(DefaultDeviceTest, NewStreamsGetStableIndexesOnFirstLookup) {
  // Unknown addresses get the next free indexes, 41 then 42, after the largest configured index
  // 40. Direction alone makes the two addresses distinct. A repeated lookup gives back the same
  // index, and configured streams keep theirs.
  const auto first = Address(1, 1, 3, "010.000.000.001", 1234);
  const auto second = Address(0, 1, 3, "010.000.000.001", 1234);  // same fields, other direction
  EXPECT_EQ(device_->IPS_FindTSs(1, Streams({first})), 41U);
  EXPECT_EQ(device_->IPS_FindTSs(1, Streams({second})), 42U);
  EXPECT_EQ(device_->IPS_FindTSs(1, Streams({first})), 41U);
  EXPECT_EQ(device_->IPS_FindTSs(1, Streams({second})), 42U);
  EXPECT_EQ(device_->IPS_FindTSs(1, Streams({Address(0, 1, 0, "127.000.000.001", 1000)})), 10U);
}

TEST_F(DefaultDeviceTest, LookupRefusesWhatNoDeviceHas) {
  struct Case {
    const char* what;
    CORBA::UShort board;
    DUV::StreamAddressList streams;
  };
  // Each case raises InvalidArgument. A board that does not exist raises UnknownBoard instead, as
  // the last check shows.
  const Case invalid[] = {
      {"board differs from the stream's", 2, Streams({Address(1, 1, 0, "127.000.000.001", 1000)})},
      {"no stream", 1, Streams({})},
      {"two streams", 1,
       Streams({Address(1, 1, 0, "127.000.000.001", 1000), Address(1, 1, 1, "127.000.000.001", 1000)})},
      {"address not dotted IPv4", 1, Streams({Address(1, 1, 0, "127.000.001", 1000)})},
      {"address part above 255", 1, Streams({Address(1, 1, 0, "127.000.000.256", 1000)})},
      {"direction 2", 1, Streams({Address(2, 1, 0, "127.000.000.001", 1000)})},
      {"port index past the last port", 1, Streams({Address(1, 1, 4, "127.000.000.001", 1000)})},
      {"mode-1 output index 3 is the fifth port", 2, Streams({Address(0, 2, 3, "127.000.000.001", 1000)})},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(device_->IPS_FindTSs(c.board, c.streams), DUV::InvalidArgument);
  }
  EXPECT_THROW(device_->IPS_FindTSs(9, Streams({Address(1, 9, 0, "127.000.000.001", 1000)})), DUV::UnknownBoard);
}

TEST_F(DefaultDeviceTest, DefaultOutputStartsWithTwoSourcesMainFirst) {
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate}));
  // Board 2's output starts with one source: the same input as kMain, under its own id 200.
  EXPECT_EQ(Sources(kModeOneOutput), (std::vector{Record(2, 1, 31, 101, 200)}));
}

// The console's whole round: add the input, list, switch, query, delete.
TEST_F(DefaultDeviceTest, AddSwitchAndDeleteFollowTheSourceRules) {
  // Id 0 asks the device for an id, so the added record comes back as kFreshId and is listed after
  // the two existing sources.
  device_->AlternateSourcesAdd(kOutput, List({kDefaultInput}));
  auto added = kDefaultInput;
  added.sourceId = kFreshId;
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate, added}));

  // A switch changes the current input, never the order.
  for (const auto& source : {added, kAlternate, kMain, added}) {
    SCOPED_TRACE(source.sourceId);
    device_->SwitchToAlternateSource(kOutput, source.sourceId);
    EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate, added}));
    const auto description = Describe(kOutput);
    EXPECT_EQ(description->input, Locator(source.board, source.portIndex, source.transportIndex, source.sid));
    EXPECT_EQ(description->inputSourceId, source.sourceId);
  }

  try {
    // Only the main source's id may be deleted. An alternate's id raises NotMainSource naming both
    // ids, and all three sources stay listed.
    device_->AlternateSourcesDelete(kOutput, kAlternate.sourceId);
    ADD_FAILURE() << "only the main source's id deletes";
  } catch (const DUV::NotMainSource& error) {
    EXPECT_EQ(error.sourceId, kAlternate.sourceId);
    EXPECT_EQ(error.mainSourceId, kMain.sourceId);
  }
  EXPECT_EQ(Sources(kOutput).size(), 3U);

  // Deleting by the main id removes every alternate and keeps the main source, which becomes the
  // current input again even though the added source was on air.
  device_->AlternateSourcesDelete(kOutput, kMain.sourceId);
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain}));
  const auto description = Describe(kOutput);
  EXPECT_EQ(description->inputSourceId, kMain.sourceId);
  EXPECT_EQ(description->sourceCount, 1U);
}

TEST_F(DefaultDeviceTest, UnknownSourceIdsAreRefused) {
  // 0 is never a listed id, 99 was never used, kFreshId is only the next id to be handed out, and
  // 200 belongs to the mode-1 output. None of these changes the current input or the list.
  for (CORBA::ULong id : {0U, 99U, kFreshId, 200U /* listed on the other output */}) {
    SCOPED_TRACE(id);
    try {
      device_->SwitchToAlternateSource(kOutput, id);
      ADD_FAILURE() << "switch accepted an unknown id";
    } catch (const DUV::UnknownSource& error) {
      EXPECT_EQ(error.sourceId, id);
    }
    EXPECT_THROW(device_->AlternateSourcesDelete(kOutput, id), DUV::UnknownSource);
  }
  EXPECT_EQ(Describe(kOutput)->inputSourceId, kMain.sourceId);
  EXPECT_EQ(Sources(kOutput).size(), 2U);
}

TEST_F(DefaultDeviceTest, AddKeepsGivenIdsAndRefusesDuplicates) {
  // A given id is kept as it is, and the next generated id is one above the largest in use, so 555
  // is followed by 556.
  device_->AlternateSourcesAdd(kOutput, List({Record(1, 0, 20, 7, 555)}));
  device_->AlternateSourcesAdd(kOutput, List({kDefaultInput}));  // fresh id: above 555 now
  EXPECT_EQ(Ids(kOutput), (std::vector<CORBA::ULong>{100, 101, 555, 556}));

  for (CORBA::ULong id : {555U, kMain.sourceId}) {
    SCOPED_TRACE(id);
    try {
      // Adding a record whose id is already listed raises DuplicateSource with that id and a
      // reason naming it.
      device_->AlternateSourcesAdd(kOutput, List({Record(1, 0, 20, 1, id)}));
      ADD_FAILURE() << "a listed id was added again";
    } catch (const DUV::DuplicateSource& error) {
      EXPECT_EQ(error.sourceId, id);
      EXPECT_EQ(std::string(error.reason), "source id " + std::to_string(id) + " is already listed");
    }
  }
  // The same input may feed a second output under its own id.
  device_->AlternateSourcesAdd(kModeOneOutput, List({kDefaultInput}));
  // 557 follows 556 from the other output, so generated ids stay unique across outputs.
  EXPECT_EQ(Ids(kModeOneOutput), (std::vector<CORBA::ULong>{200, 557}));
}

// One program of one input feeds an output once: adding it again, under
// any id, is refused, and so is a request that names it twice.
TEST_F(DefaultDeviceTest, AddRefusesASourceTheOutputAlreadyHas) {
  // After this add, the output's inputs are transport index 31 SID 101 (id 100), 32 SID 102 (id
  // 101) and 20 SID 1 (id 201).
  device_->AlternateSourcesAdd(kOutput, List({kDefaultInput}));
  struct Case {
    const char* what;
    DUV::SourceRecordList records;
    CORBA::ULong sourceId;
    const char* reason;
  };
  // A duplicate is found by input transport index and SID, not by id, and the exception carries
  // the id already listed. A pair repeated within one request carries the requested id, 0 here.
  const Case cases[] = {
      {"the added input again", List({kDefaultInput}), kFreshId,
       "input transport index 20 SID 1 is already source 201 of this output"},
      {"the main source under a new id", List({Record(2, 1, 31, 101, 300)}), kMain.sourceId,
       "input transport index 31 SID 101 is already source 100 of this output"},
      {"one new source twice", List({Record(1, 0, 20, 2, 0), Record(1, 0, 20, 2, 0)}), 0,
       "input transport index 20 SID 2 is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      device_->AlternateSourcesAdd(kOutput, c.records);
      ADD_FAILURE() << "added";
    } catch (const DUV::DuplicateSource& error) {
      EXPECT_EQ(error.sourceId, c.sourceId);
      EXPECT_STREQ(error.reason, c.reason);
    }
  }
  // None of the refused requests added anything, not even the first of the repeated pair.
  EXPECT_EQ(Ids(kOutput), (std::vector<CORBA::ULong>{100, 101, kFreshId}));
  // Another program of the same input is another source.
  device_->AlternateSourcesAdd(kOutput, List({Record(1, 0, 20, 2, 0)}));
  // The same transport index with SID 2 is a new pair, so it gets the next id, 202.
  EXPECT_EQ(Ids(kOutput), (std::vector<CORBA::ULong>{100, 101, kFreshId, kFreshId + 1}));
}

TEST_F(DefaultDeviceTest, AddRefusesRecordsThatNameNoInputAndChangesNothing) {
  struct Case {
    const char* what;
    DUV::SourceRecordList records;
    bool unknownService;  // else InvalidArgument
  };
  // Transport index 10 is an output and 99 names no stream, and both raise UnknownService. A real
  // input index on the wrong board or port raises InvalidArgument. In "good, then bad", the good
  // first record is not kept, since the final check finds the list unchanged.
  const Case cases[] = {
      {"an output stream", List({Record(1, 0, 10, 1, 0)}), true},
      {"no stream", List({Record(1, 0, 99, 1, 0)}), true},
      {"wrong board", List({Record(2, 0, 20, 1, 0)}), false},
      {"wrong port", List({Record(1, 1, 20, 1, 0)}), false},
      {"good, then bad", List({kDefaultInput, Record(1, 0, 99, 1, 0)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unknownService) {
      EXPECT_THROW(device_->AlternateSourcesAdd(kOutput, c.records), DUV::UnknownService);
    } else {
      EXPECT_THROW(device_->AlternateSourcesAdd(kOutput, c.records), DUV::InvalidArgument);
    }
  }
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate}));
}

// Every operation on an output service refuses a selector that names none.
TEST_F(DefaultDeviceTest, SelectorsThatNameNoServiceAreRefused) {
  // A selector must match the board, port index, transport index and program of an output service.
  // The mode-1 case gives port 1 where index 0 is needed. Even an unknown board raises
  // UnknownService here, not UnknownBoard.
  const struct {
    const char* what;
    DUV::ServiceLocator output;
  } cases[] = {
      {"unknown transport index", Locator(1, 0, 99, 1)},
      {"an input's transport index", Locator(1, 0, 20, 1)},
      {"other board", Locator(2, 0, 10, 1)},
      {"other port", Locator(1, 1, 10, 1)},
      {"mode 1 counts from the second port", Locator(2, 1, 40, 1)},
      {"no such program", Locator(1, 0, 10, 2)},
      {"unknown board", Locator(9, 0, 10, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(device_->AlternateSourcesGet(c.output), DUV::UnknownService);
    EXPECT_THROW(device_->AlternateSourcesAdd(c.output, List({kDefaultInput})), DUV::UnknownService);
    EXPECT_THROW(device_->SwitchToAlternateSource(c.output, kMain.sourceId), DUV::UnknownService);
    EXPECT_THROW(device_->AlternateSourcesDelete(c.output, kMain.sourceId), DUV::UnknownService);
    EXPECT_THROW(query_->IPS_OutServiceGetL(c.output, 1), DUV::UnknownService);
  }
  EXPECT_EQ(Sources(kOutput), (std::vector{kMain, kAlternate}));
}

TEST_F(DefaultDeviceTest, AllFourQueryVersionsDescribeTheOutputAndItsCurrentInput) {
  using Query = DUV::OutServiceDescription* (DUV::_objref_OutServiceQuery::*)(const DUV::ServiceLocator&,
                                                                             CORBA::ULong);
  // Pointers to the generated stub's member functions, so one loop calls every version with the
  // same arguments.
  const Query versions[] = {&DUV::_objref_OutServiceQuery::IPS_OutServiceGetL,
                            &DUV::_objref_OutServiceQuery::IPS_OutServiceGetL_V2,
                            &DUV::_objref_OutServiceQuery::IPS_OutServiceGetL_V3,
                            &DUV::_objref_OutServiceQuery::IPS_OutServiceGetL_V4};
  for (CORBA::ULong v = 0; v < 4; ++v) {
    SCOPED_TRACE(v + 1);
    // Each version reports its own number in version; the rest of the description is the same for
    // all four.
    DUV::OutServiceDescription_var d = (query_.in()->*versions[v])(kOutput, 1);
    EXPECT_EQ(d->version, v + 1);
    EXPECT_EQ(d->output, kOutput);
    EXPECT_EQ(d->input, Locator(kMain.board, kMain.portIndex, kMain.transportIndex, kMain.sid));
    EXPECT_EQ(d->inputSourceId, kMain.sourceId);
    EXPECT_EQ(d->sourceCount, 2U);
    EXPECT_EQ(d->portMode, 2U);
    // Stream addresses are reported in plain dotted form without zero padding.
    EXPECT_STREQ(d->outputStream, "udp://127.0.0.1:1000");
    EXPECT_STREQ(d->inputStream, "udp://239.1.1.1:5000");
  }
}

// The console checks reported port index + 1 against the typed port: on a
// mode-1 board it sent typed port - 2, so the device reports typed port - 1.
TEST_F(DefaultDeviceTest, ModeOneBoardReportsPortsCountedFromTheFirstPort) {
  // Typed port 2 on a mode-1 board is sent as port index 0, and the description reports output
  // port index 1. Adding 1 then gives back the typed port.
  const CORBA::UShort typedPort = 2;
  ASSERT_EQ(device_->GetGbePortMode(2), 1U);
  ASSERT_EQ(device_->IPS_FindTSs(2, Streams({Address(0, 2, typedPort - 2, "127.000.000.001", 2000)})), 40U);
  const auto description = Describe(Locator(2, typedPort - 2, 40, 1));
  EXPECT_EQ(description->output.portIndex + 1, typedPort);
  EXPECT_EQ(description->output.transportIndex, 40U);
  EXPECT_EQ(description->portMode, 1U);
  // Sources on a mode-1 board keep the plain count too (input port 2).
  EXPECT_EQ(description->input.portIndex + 1, 2);
}

// omniORB dispatches calls from several connections at once; the model's
// lock keeps every add and every id. The client opens those connections as
// it needs them, so none of them has a logon of its own.
TEST_F(SimulatorTest, ConcurrentAddsAllLandWithDistinctIds) {
  const TempFile setup(DefaultSetupWithoutLogon());
  ASSERT_NO_FATAL_FAILURE(Start({"--setup", setup.path()}));
  constexpr int kThreads = 4;
  constexpr int kAddsEach = 25;
  std::vector<std::thread> threads;
  // Each thread adds 25 records with programs 1000 + t*25 + i, covering 1000 to 1099. So no two
  // adds name the same input pair, and none is refused as a duplicate.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kAddsEach; ++i) {
        const auto program = static_cast<CORBA::ULong>(1000 + t * kAddsEach + i);  // each a new source
        device_->AlternateSourcesAdd(kOutput, List({Record(1, 0, 20, program, 0)}));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto ids = Ids(kOutput);
  // The two default sources plus 100 adds. The set check shows that no two adds got the same id.
  EXPECT_EQ(ids.size(), 2U + kThreads * kAddsEach);
  EXPECT_EQ(std::set<CORBA::ULong>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_F(DefaultDeviceTest, LogsOneLinePerCall) {
  // Every call after the logon, refused ones included, adds one line. The log is read only after
  // Stop, so the stop line is present and nothing more is written.
  EXPECT_THROW(device_->SwitchToAlternateSource(kOutput, 99), DUV::UnknownSource);
  device_->AlternateSourcesAdd(kOutput, List({kDefaultInput}));
  device_->LogOff("quern");
  EXPECT_THROW(device_->GetGbePortMode(1), DUV::NotLoggedOn);
  ASSERT_EQ(sim_->Stop(SIGINT), 0) << sim_->log();
  // The logon line shows the user and options but no password. A raised exception shows its type
  // and its id or reason. The add shows the id the device chose.
  const std::string expected =
      "LogOn reserved 0 user \"quern\" options 256 -> ok\n"
      "SwitchToAlternateSource output {board 1 port 0 ts 10 program 1} id 99 -> raises UnknownSource (id 99)\n"
      "AlternateSourcesAdd output {board 1 port 0 ts 10 program 1} sources "
      "[{board 1 port 0 ts 20 sid 1 id 0}] -> added ids [201]\n"
      "LogOff user \"quern\" -> ok\n"
      "GetGbePortMode board 1 -> raises NotLoggedOn (log on again: this connection has logged off)\n"
      "stopping on SIGINT\n";
  // Sanitizer builds may append their own notes after the log.
  EXPECT_EQ(sim_->log().substr(0, expected.size()), expected);
}

// The set-up file's login replaces the default one, and the log never
// shows a password.
TEST_F(SimulatorTest, SetupFileLoginAndNoPasswordInTheLog) {
  // The login line replaces the default user. This set-up has only board 1 in mode 0 and no
  // streams or services, so kOutput names nothing.
  const TempFile setup("login operator s3cr3t-pw\nboard 1 mode 0 ports 2\n");
  ASSERT_NO_FATAL_FAILURE(Start({"--setup", setup.path()}));
  EXPECT_THROW(device_->LogOn(0, "quern", "quern", 256), DUV::LogonRefused);
  EXPECT_THROW(device_->LogOn(0, "operator", "s3cr3t-px", 256), DUV::LogonRefused);
  EXPECT_NO_THROW(device_->LogOn(0, "operator", "s3cr3t-pw", 256));
  EXPECT_EQ(device_->GetGbePortMode(1), 0U);
  EXPECT_THROW(device_->AlternateSourcesGet(kOutput), DUV::UnknownService);
  ASSERT_EQ(sim_->Stop(SIGTERM), 0);
  const auto log = sim_->log();
  EXPECT_NE(log.find("LogOn reserved 0 user \"operator\" options 256 -> ok"), std::string::npos) << log;
  // The password's text appears nowhere in the log, neither in the accepted logon nor in the
  // refused one.
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorlane::sim::test

namespace vorlane::sim::test {
namespace {

// What a derived set-up adds: several users (one with any password), the
// source on air at start-up, and the first fresh source id.
TEST_F(SimulatorTest, SetupLoginsOnAirAndFreshIds) {
  // login-any accepts any password for that user. current puts id 9 on air at start, and
  // next-source-id sets the first generated id.
  const TempFile setup(
      "login-any alice\n"
      "login bob b0b\n"
      "board 1 mode 0 ports 2\n"
      "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1\n"
      "stream in board 1 port 2 ip 1.2.3.4 udp 6 ts 3\n"
      "stream out board 1 port 1 ip 1.2.3.4 udp 5 ts 2\n"
      "service ts 2 program 1\n"
      "source ts 1 sid 1 id 4\n"
      "source ts 1 sid 2 id 9\n"
      "current id 9\n"
      "next-source-id 900\n");
  ASSERT_NO_FATAL_FAILURE(Start({"--setup", setup.path()}));
  struct Logon {
    const char* user;
    const char* password;
    bool accepted;
  } logons[] = {{"alice", "anything", true}, {"alice", "", true}, {"bob", "b0b", true},
                {"bob", "bob", false},       {"quern", "quern", false}};
  for (const Logon& l : logons) {
    SCOPED_TRACE(std::string(l.user) + " / " + l.password);
    if (l.accepted) {
      EXPECT_NO_THROW(device_->LogOn(0, l.user, l.password, 256));
    } else {
      EXPECT_THROW(device_->LogOn(0, l.user, l.password, 256), DUV::LogonRefused);
    }
  }
  // The last case was a refused logon, which blocks operations on this connection, so a new logon
  // comes first.
  device_->LogOn(0, "alice", "x", 256);
  const auto output = Locator(1, 0, 2, 1);
  DUV::OutServiceDescription_var before = query_->IPS_OutServiceGetL(output, 1);
  EXPECT_EQ(before->inputSourceId, 9U) << "the set-up's current source is on air";
  // Transport index 3 SID 7 is a new input pair. Its id 0 becomes 900 from next-source-id, not one
  // above the largest id in use, which is 9.
  device_->AlternateSourcesAdd(output, List({Record(1, 1, 3, 7, 0)}));
  DUV::SourceRecordList_var sources = device_->AlternateSourcesGet(output);
  ASSERT_EQ(sources->length(), 3U);
  EXPECT_EQ(sources[2].sourceId, 900U);
}

}  // namespace
}  // namespace vorlane::sim::test
