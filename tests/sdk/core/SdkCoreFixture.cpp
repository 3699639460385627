/*
 * Implements the in-memory keychain, the recording transport and the fixture that installs them in
 * the test environment. A request sent by the SDK is stored with its completion, and a test later
 * answers or fails it by its index, once. The form parser and the reference signer then let a test
 * check the body without using the SDK's own signing code. Both fakes guard their state with a
 * mutex because tests call them from several threads.
 */
#include "tests/sdk/core/SdkCoreFixture.h"

#include <utility>

#include "platform/core/Crypto.h"
#include "sdk/StaticParamete.h"

namespace sdkcore_test {

// A missing key gives no value, which callers can tell from a stored empty text.
std::optional<std::string> FakeKeychain::textForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool FakeKeychain::setText(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the refusal, so writes() tells how many were attempted, not how many were kept.
  ++writes_;
  if (refuse_writes_) return false;
  items_[key] = text;
  return true;
}

// Succeeds for an absent key as well, and neither the refusal flag nor the write count applies to
// it.
bool FakeKeychain::removeKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.erase(key);
  return true;
}

void FakeKeychain::refuseWrites(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_writes_ = refuse;
}

int FakeKeychain::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void FakeTransport::send(platform::HttpRequest request, platform::HttpCompletion completion) {
  std::function<void(const platform::HttpRequest&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is copied because the hook below still needs it; the completion is moved, as the
    // recorded call is its sole holder.
    calls_.push_back({request, std::move(completion)});
    // The hook is copied under the lock and run after it is released. A hook that calls count() or
    // request() would otherwise lock the same mutex twice.
    hook = hook_;
  }
  if (hook) hook(request);
}

size_t FakeTransport::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

platform::HttpRequest FakeTransport::request(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index that was never sent throws from at() rather than reading outside the list.
  return calls_.at(index).request;
}

// Hands out a completion once. The slot is cleared explicitly because a moved-from function need
// not be empty, and answer() and fail() rely on an empty one to detect a second completion.
platform::HttpCompletion FakeTransport::take(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::HttpCompletion completion = std::move(calls_.at(index).completion);
  calls_.at(index).completion = nullptr;
  return completion;
}

void FakeTransport::answer(size_t index, long status, const std::string& body) {
  auto completion = take(index);
  ASSERT_TRUE(completion) << "request " << index << " was already completed";
  // Runs with the mutex released, so a completion may itself send a new request through this
  // transport.
  completion(platform::HttpResponse{status, body}, std::nullopt);
}

void FakeTransport::fail(size_t index, platform::HttpError error) {
  auto completion = take(index);
  ASSERT_TRUE(completion) << "request " << index << " was already completed";
  completion(std::nullopt, std::move(error));
}

void FakeTransport::onSend(std::function<void(const platform::HttpRequest&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

// Parses a form body pair by pair. The first "=" splits a pair, so "app_ext=ext x=1" keeps "ext
// x=1" as its value; a pair without one becomes a key with an empty value, and a repeated key
// keeps its last value.
std::map<std::string, std::string> formFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    // Ends because the "+" put in can never form part of another "%2B".
    for (size_t p; (p = value.find("%2B")) != std::string::npos;) value.replace(p, 3, "+");
    fields[key] = value;
    start = end + 1;
  }
  return fields;
}

std::vector<std::string> keysOf(const std::map<std::string, std::string>& fields) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields) keys.push_back(key);
  return keys;
}

// Expects fields as formFields returns them, so a plus sign is hashed as "+" and not in its
// escaped form. For a=1 and b=2 the hashed text is "a=1&b=2&" followed directly by the app key;
// the map supplies the key order.
std::string referenceSign(const std::map<std::string, std::string>& fields,
                          const std::string& appKey) {
  std::string text;
  for (const auto& [key, value] : fields) {
    if (key == "sign") continue;
    text += key + "=" + value + "&";
  }
  return platform::md5Hex(text + appKey);
}

SdkCoreTest::SdkCoreTest() : SdkCoreTest(platform::MainQueue::Mode::kVirtualTime) {}

// Fixes the clock and installs the fakes before any test touches the SDK, since the parameter set
// derives its run id from the time and the keychain when it is first created. The shared pointers
// are kept so that tests can inspect what was stored and sent.
SdkCoreTest::SdkCoreTest(platform::MainQueue::Mode mode) : env_(mode) {
  auto& env = env_.env();
  env.wallClock().setFixedMilliseconds(kNowMs);
  keychain_ = std::make_shared<FakeKeychain>();
  env.set<platform::KeychainStore>(keychain_);
  defaults_ = std::make_shared<platform::UserDefaults>(env_.dataDirectory() / "defaults.plist");
  env.set<platform::UserDefaults>(defaults_);
  transport_ = std::make_shared<FakeTransport>();
  env.set<platform::HttpTransport>(transport_);
  installBundle(defaultInfo(), defaultSettings());
  installDevice(defaultProfile());
}

void SdkCoreTest::installBundle(platform::Json info, platform::Json settings) {
  env_.env().set<platform::Bundle>(std::make_shared<platform::Bundle>(
      env_.scratch("bundle"), std::move(info), std::move(settings), platform::Json::object()));
}

void SdkCoreTest::installDevice(platform::Json profile) {
  env_.env().set<platform::Device>(
      std::make_shared<platform::Device>(std::move(profile), env_.dataDirectory()));
}

void SdkCoreTest::configure() {
  configure("102023", "761", "md01", "1.0.3", std::string(kAppKey));
}

// Overwrites the five values together, so a value passed as missing really clears what an earlier
// call had set.
void SdkCoreTest::configure(std::optional<std::string> appID, std::optional<std::string> cchID,
                            std::optional<std::string> mdID, std::optional<std::string> sdkVersion,
                            std::optional<std::string> appKey) {
  auto parameters = talvor::StaticParamete::manager();
  parameters->setAppID(std::move(appID));
  parameters->setAppKey(std::move(appKey));
  parameters->setCchID(std::move(cchID));
  parameters->setMdID(std::move(mdID));
  parameters->setSdkVersion(std::move(sdkVersion));
}

platform::Json SdkCoreTest::defaultInfo() {
  return {{"CFBundleIdentifier", "com.example.game"},
          {"CFBundleShortVersionString", "2.4.1"},
          {"CFBundleVersion", "241"}};
}

platform::Json SdkCoreTest::defaultSettings() {
  return {{"SDKBaseURL", "https://sdk.test"},
          {"CollectBaseURL", "https://collect.test"},
          {"AppKey", kAppKey}};
}

platform::Json SdkCoreTest::defaultProfile() {
  return {{"IDFA", kIDFA},       {"IDFV", kIDFV},      {"ScreenWidth", 375},
          {"ScreenHeight", 667}, {"ScreenScale", 2.0}, {"SystemVersion", "16.7.2"}};
}

// Returns indexes in sending order, so back() is the newest match. A full URL works as well as a
// path, because a text is a suffix of itself.
std::vector<size_t> SdkCoreTest::requestsTo(const std::string& path) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < transport_->count(); ++i) {
    const std::string url = transport_->request(i).url;
    // The length test comes first because the unsigned subtraction would wrap for a URL shorter
    // than the path.
    if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0)
      found.push_back(i);
  }
  return found;
}

std::map<std::string, std::string> SdkCoreTest::fieldsOf(size_t index) const {
  return formFields(transport_->request(index).body);
}

}  // namespace sdkcore_test
