#include "platform/core/Environment.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<Environment*> g_current{nullptr};
}  // namespace

Environment::Environment(MainQueue::Mode mode, std::filesystem::path data_directory)
    : main_queue_(mode), data_directory_(std::move(data_directory)) {}

Environment::~Environment() {
  // Newest first: a singleton may use services registered before it.
  std::vector<Entry> singletons;
  {
    std::lock_guard<std::recursive_mutex> lock(singleton_mutex_);
    singletons.swap(singletons_);
  }
  while (!singletons.empty()) singletons.pop_back();
  std::vector<Entry> services;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    services.swap(services_);
  }
  while (!services.empty()) services.pop_back();
}

Environment& Environment::current() {
  Environment* env = g_current.load();
  if (!env) {
    std::fprintf(stderr, "platform::Environment: none installed\n");
    std::abort();
  }
  return *env;
}

Environment* Environment::currentOrNull() {
  return g_current.load();
}

void Environment::install(std::unique_ptr<Environment> environment) {
  uninstall();
  g_current.store(environment.release());
}

void Environment::uninstall() {
  // The old environment stays current while it is destroyed: the
  // destructors of its singletons and services may still log.
  delete g_current.load();
  g_current.store(nullptr);
}

MainQueue& mainQueue() {
  return Environment::current().mainQueue();
}

}  // namespace platform
