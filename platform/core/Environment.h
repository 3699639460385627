// File: Environment.h
//
// The process's collaborators, installed in one place. `main` installs one
// at start-up; every test installs a fresh one, which also gives fresh
// singletons, so each test starts from a clean process state.
//
// The core collaborators (main queue, log, wall clock, data folder) are
// fields. Everything else (stores, transport, device, channel, runtime) is
// a service registered by type, so a layer adds its collaborators without
// this header knowing them:
//
//   env.set<platform::KeychainStore>(std::make_shared<FileKeychainStore>(...));
//   platform::KeychainStore& keychain =
//   platform::Environment::current().get<platform::KeychainStore>();
//
// The system's process-wide objects (`manager`, `sharedInstance`) live in
// singleton(): created once on first use, even when first calls race, and
// destroyed with the environment.
#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WallClock.h"

namespace platform {

class Environment {
 public:
  // The calling thread becomes the main thread.
  Environment(MainQueue::Mode mode, std::filesystem::path data_directory);
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // Destroys the singletons, then the services, newest first.
  ~Environment();

  // The installed environment. current() must only be called while one is.
  static Environment& current();
  static Environment* currentOrNull();
  // Replaces the installed environment; the old one is destroyed first, while
  // it is still current. Main thread, while no other thread uses the old one.
  static void install(std::unique_ptr<Environment> environment);
  static void uninstall();

  MainQueue& mainQueue() { return main_queue_; }
  Log& log() { return log_; }
  WallClock& wallClock() { return wall_clock_; }
  // Where the app keeps everything it persists (one folder per bundle id).
  const std::filesystem::path& dataDirectory() const { return data_directory_; }

  // Registers `service` as the collaborator of type T, replacing an earlier one.
  template <class T>
  void set(std::shared_ptr<T> service) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : services_) {
      if (entry.type == std::type_index(typeid(T))) {
        entry.object = std::move(service);
        return;
      }
    }
    services_.push_back({std::type_index(typeid(T)), std::move(service)});
  }

  // Any thread. The collaborator of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : services_) {
      if (entry.type == std::type_index(typeid(T)))
        return std::static_pointer_cast<T>(entry.object);
    }
    return nullptr;
  }

  // Any thread. The collaborator of type T; a missing one is a wiring fault
  // and ends the process with a message.
  template <class T>
  T& get() const {
    auto service = find<T>();
    if (!service) {
      std::fprintf(stderr, "platform::Environment: no %s installed\n", typeid(T).name());
      std::abort();
    }
    return *service;  // the environment keeps it alive
  }

  // Any thread. The process-wide object of type T, made by `make` on the
  // first call; concurrent first callers wait for that one creation.
  template <class T, class Make>
  std::shared_ptr<T> singleton(Make&& make) {
    std::lock_guard<std::recursive_mutex> creation(singleton_mutex_);
    for (const auto& entry : singletons_) {
      if (entry.type == std::type_index(typeid(T)))
        return std::static_pointer_cast<T>(entry.object);
    }
    std::shared_ptr<T> made = make();
    singletons_.push_back({std::type_index(typeid(T)), made});
    return made;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };

  MainQueue main_queue_;
  Log log_;
  WallClock wall_clock_;
  const std::filesystem::path data_directory_;
  mutable std::mutex mutex_;
  std::vector<Entry> services_;  // guarded by mutex_
  std::recursive_mutex singleton_mutex_;
  std::vector<Entry> singletons_;  // guarded by singleton_mutex_
};

// Shorthand for Environment::current().mainQueue().
MainQueue& mainQueue();

}  // namespace platform

// Main-thread-only members start with this. Nothing in release builds.
#define PLATFORM_ASSERT_MAIN_THREAD() \
  assert(::platform::Environment::current().mainQueue().isMainThread())
