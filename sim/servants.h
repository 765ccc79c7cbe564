// The two objects the device serves. Each call is handed to the model and
// logged as one line on stderr: operation, decoded arguments (never the
// password), then the result or the exception. Every operation but LogOn and
// LogOff first asks the connection's logon state.
#pragma once

#include "connection_logons.h"
#include "device.hh"
#include "device_model.h"

namespace vorlane::sim {

class DeviceControlServant : public POA_DUV::DeviceControl {
 public:
  DeviceControlServant(DeviceModel& model, ConnectionLogons& logons) : model_(model), logons_(logons) {}

  void LogOn(CORBA::ULong reserved, const char* user, const char* password, CORBA::ULong options) override;
  void LogOff(const char* user) override;
  CORBA::ULong GetGbePortMode(CORBA::UShort board) override;
  CORBA::ULong IPS_FindTSs(CORBA::UShort board, const DUV::StreamAddressList& streams) override;
  DUV::SourceRecordList* AlternateSourcesGet(const DUV::ServiceLocator& output) override;
  void AlternateSourcesAdd(const DUV::ServiceLocator& output, const DUV::SourceRecordList& sources) override;
  void SwitchToAlternateSource(const DUV::ServiceLocator& output, CORBA::ULong sourceId) override;
  void AlternateSourcesDelete(const DUV::ServiceLocator& output, CORBA::ULong sourceId) override;

 private:
  DeviceModel& model_;
  ConnectionLogons& logons_;
};

class OutServiceQueryServant : public POA_DUV::OutServiceQuery {
 public:
  OutServiceQueryServant(DeviceModel& model, ConnectionLogons& logons) : model_(model), logons_(logons) {}

  DUV::OutServiceDescription* IPS_OutServiceGetL(const DUV::ServiceLocator& output, CORBA::ULong detail) override;
  DUV::OutServiceDescription* IPS_OutServiceGetL_V2(const DUV::ServiceLocator& output,
                                                    CORBA::ULong detail) override;
  DUV::OutServiceDescription* IPS_OutServiceGetL_V3(const DUV::ServiceLocator& output,
                                                    CORBA::ULong detail) override;
  DUV::OutServiceDescription* IPS_OutServiceGetL_V4(const DUV::ServiceLocator& output,
                                                    CORBA::ULong detail) override;

 private:
  DUV::OutServiceDescription* Describe(const char* operation, CORBA::ULong version,
                                       const DUV::ServiceLocator& output, CORBA::ULong detail);
  DeviceModel& model_;
  ConnectionLogons& logons_;
};

// Writes one whole line to stderr; lines of concurrent calls never mix.
void WriteLogLine(const std::string& line);

}  // namespace vorlane::sim
