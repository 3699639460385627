/*
 * Makes the environment's one parameter set on first use and guards its optional texts with a
 * single mutex. Creation fills in the fixed network state and the run id; the other fields stay
 * missing until their setters run. Each accessor locks for one field only, so several reads in a
 * row are no joint snapshot.
 */
#include "sdk/StaticParamete.h"

#include "platform/core/Environment.h"
#include "sdk/BasicParamete.h"

namespace talvor {

namespace {

constexpr const char* kRunIDFormat = "%lu-%@";

}  // namespace

std::shared_ptr<StaticParamete> StaticParamete::manager() {
  return platform::Environment::current().singleton<StaticParamete>([] {
    auto parameters = std::make_shared<StaticParamete>();
    parameters->setNetState(std::string(kStaticParameteNetState));
    // Time first: the run id is the moment of creation, then the device id
    // (which this first call may create).
    const std::string time = std::to_string(BasicParamete::time());
    // The arguments fill the placeholders in order: time 1700000000 and device id "abc" give
    // "1700000000-abc".
    parameters->setRunID(platform::format(kRunIDFormat, {time, BasicParamete::deviceID()}));
    return parameters;
  });
}

// Writes one getter and setter pair per field. Setting nullopt clears the field again.
#define TALVOR_PARAMETER(getter, setter, field)                   \
  std::optional<std::string> StaticParamete::getter() const {     \
    std::lock_guard<std::mutex> lock(mutex_);                     \
    return field;                                                 \
  }                                                               \
  void StaticParamete::setter(std::optional<std::string> value) { \
    std::lock_guard<std::mutex> lock(mutex_);                     \
    field = std::move(value);                                     \
  }

TALVOR_PARAMETER(cchID, setCchID, cchID_)
TALVOR_PARAMETER(appID, setAppID, appID_)
TALVOR_PARAMETER(mdID, setMdID, mdID_)
TALVOR_PARAMETER(appKey, setAppKey, appKey_)
TALVOR_PARAMETER(runID, setRunID, runID_)
TALVOR_PARAMETER(sdkVersion, setSdkVersion, sdkVersion_)
TALVOR_PARAMETER(netState, setNetState, netState_)

#undef TALVOR_PARAMETER

}  // namespace talvor
