// File: StaticParamete.h
//
// The parameter set every request carries: which app, channel, build and SDK
// version this is, the app key that signs requests, and the run id of this
// process. One per environment, from manager():
//
//   auto parameters = talvor::StaticParamete::manager();
//   std::optional<std::string> app = parameters->appID();
//
// The four configuration values and the app key are set by
// TalvorManager::configBasicParameter; runID and netState are set once, when
// the object is made. Every field may be missing (nullopt), which is not the
// same as the empty text.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvor {

// What netState always reads.
inline constexpr const char* kStaticParameteNetState = "Unknow";

class StaticParamete {
 public:
  // Any thread. The environment's one parameter set, made on the first call
  // (run id from BasicParamete::time and BasicParamete::deviceID, so the first
  // call reads, and may write, the keychain); concurrent first callers wait
  // for that one creation.
  static std::shared_ptr<StaticParamete> manager();

  // A set with every field missing, netState and runID not yet set. manager()
  // is how the system gets its set; this is for tests and the singleton.
  StaticParamete() = default;
  StaticParamete(const StaticParamete&) = delete;
  StaticParamete& operator=(const StaticParamete&) = delete;

  // Any thread. Getters return a copy; setters store their own copy. The
  // fields are written at SDK start on the main thread and read by request
  // builders on other threads too, so each access takes a short lock.
  std::optional<std::string> cchID() const;
  void setCchID(std::optional<std::string> value);
  std::optional<std::string> appID() const;
  void setAppID(std::optional<std::string> value);
  std::optional<std::string> mdID() const;
  void setMdID(std::optional<std::string> value);
  // A secret: never logged.
  std::optional<std::string> appKey() const;
  void setAppKey(std::optional<std::string> value);
  std::optional<std::string> runID() const;
  void setRunID(std::optional<std::string> value);
  std::optional<std::string> sdkVersion() const;
  void setSdkVersion(std::optional<std::string> value);
  std::optional<std::string> netState() const;
  void setNetState(std::optional<std::string> value);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> cchID_;       // guarded by mutex_
  std::optional<std::string> appID_;       // guarded by mutex_
  std::optional<std::string> mdID_;        // guarded by mutex_
  std::optional<std::string> appKey_;      // guarded by mutex_
  std::optional<std::string> runID_;       // guarded by mutex_
  std::optional<std::string> sdkVersion_;  // guarded by mutex_
  std::optional<std::string> netState_;    // guarded by mutex_
};

}  // namespace talvor
