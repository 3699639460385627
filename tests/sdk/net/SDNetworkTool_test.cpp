/*
 * Exercises the four request calls of SDNetworkTool against two transports: a recording fake that
 * shows the request exactly as built, and curl talking to a loopback server that shows what
 * arrives. The fixture starts with curl, and a test that wants the fake swaps it in before its
 * first call. Callbacks and server handlers run on different threads and leave their records in
 * the fixture under one mutex. Transport results pass through the main queue, so a test has to
 * serve that queue before it can see them. A null URL is the exception and is answered within the
 * call itself.
 */
#include "sdk/SDNetworkTool.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/CurlTransport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestTls.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpError;
using platform::Json;
using talvor::SDNetworkTool;

// Records what would be sent; completes nothing unless asked to.
class RecordingTransport : public platform::HttpTransport {
 public:
  // Requests and completions are stored under a lock because posts may come from several threads.
  // The completion is not run here, which leaves the moment of the answer to the test.
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
    completions_.push_back(std::move(completion));
  }
  // Returns a copy, so the caller can index it without holding the lock while further sends
  // arrive.
  std::vector<platform::HttpRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Completes every recorded transfer from a thread of its own, as a real
  // transport would, and forgets them.
  void completeAll(std::optional<platform::HttpResponse> response) {
    std::vector<platform::HttpCompletion> completions;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes the completions out under the lock and runs them after it is released. A completion
      // that sent another request would otherwise block on the same mutex. Swapping also drops the
      // fake's hold on the callbacks, which the release test depends on.
      completions.swap(completions_);
    }
    // The join keeps the captured locals alive for the thread and means that each completion has
    // returned before this method does.
    std::thread([&] {
      for (auto& c : completions) c(response, std::nullopt);
    }).join();
  }

 private:
  std::mutex mutex_;
  std::vector<platform::HttpRequest> requests_;        // guarded by mutex_
  std::vector<platform::HttpCompletion> completions_;  // guarded by mutex_
};

// One callback call as the tool made it.
struct Call {
  std::string kind;  // "success", "failure" or "completion"
  // Empty on an error, and also on a success whose body is not a JSON object or array.
  std::optional<Json> answer;
  // The body text as received. It is empty in the optional sense when there was an error, which
  // differs from an answer with an empty body.
  std::optional<std::string> body;
  std::optional<HttpError> error;
  bool on_main_thread = false;
  std::thread::id thread;
};

class SDNetworkToolTest : public ::testing::Test {
 protected:
  // The handlers are installed before the server starts, and curl is put in the environment after
  // that. The handlers capture the fixture, so they rely on its members outliving the server.
  SDNetworkToolTest() {
    // httplib ties up a worker while a connection is open, and the silent handler can hold one for
    // seconds. A small pool could leave other requests waiting.
    http_.setThreadCount(16);
    auto& s = http_.server();
    s.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content("{\"code\":200}", "application/json");
    });
    // Answers with an array where the POST handler answers with an object, so the parsed answer
    // tells which method reached the server.
    s.Get("/form", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content("[\"got\"]", "application/json");
    });
    s.Post("/answer", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Status and body are whatever the current test case stored, read under the same lock that
      // the test writes them with.
      res.status = answer_status_;
      res.set_content(answer_body_, "text/plain");
    });
    auto silent = [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait gives up the mutex while it sleeps, so other handlers and callbacks can still
      // record. It ends when the destructor releases it or after 10 s, so a stuck test cannot hang
      // the server for good.
      released_.wait_for(lock, 10s, [&] { return release_; });
      res.set_content("late", "text/plain");
    };
    s.Post("/silent", silent);
    s.Get("/silent", silent);
    EXPECT_TRUE(http_.start());
    env_.env().set<platform::HttpTransport>(platform::makeCurlTransport());
  }
  // The flag is set under the lock before the notification, so a handler about to wait cannot miss
  // it. Without the release, stopping the server could take as long as the handler's full wait.
  ~SDNetworkToolTest() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    // Closes the kept-alive connections, which the server would otherwise
    // wait for when it stops.
    env_.env().set<platform::HttpTransport>(nullptr);
  }

  void remember(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_.push_back(req.body);
    // The target is the raw path with its query, before decoding, so the escaping can be compared
    // as sent.
    targets_.push_back(req.target);
    content_types_.push_back(req.get_header_value("Content-Type"));
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

  // This and the two factories below capture the fixture and funnel each callback into one list.
  // Tests can then compare the kinds of callback by position and count.
  talvor::SDNetworkSuccessBlock success() {
    return [this](const std::optional<Json>& answer, const std::string& body) {
      add("success", answer, body, std::nullopt);
    };
  }
  talvor::SDNetworkFailureBlock failure() {
    return [this](const HttpError& error) { add("failure", std::nullopt, std::nullopt, error); };
  }
  talvor::SDNetworkCompletionBlock completion() {
    return
        [this](const std::optional<Json>& answer, const std::optional<std::string>& body,
               const std::optional<HttpError>& error) { add("completion", answer, body, error); };
  }
  void add(std::string kind, std::optional<Json> answer, std::optional<std::string> body,
           std::optional<HttpError> error) {
    // The thread facts are taken on the thread that runs the callback, before the lock is
    // requested.
    Call call{std::move(kind),  std::move(answer),           std::move(body),
              std::move(error), env_.queue().isMainThread(), std::this_thread::get_id()};
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Serves the main queue until `count` callbacks have run.
  std::vector<Call> waitForCalls(size_t count) {
    // The outcome of the wait is not passed on, so callers assert the exact size. That catches
    // missing callbacks as well as surplus ones.
    env_.waitFor([&] { return calls().size() >= count; });
    return calls();
  }
  // Table-driven tests call this for each case, because waitForCalls would otherwise be satisfied
  // by the previous case's records.
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  talvor_test::TestEnvironment env_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;                    // guarded by mutex_
  std::vector<Call> calls_;                 // guarded by mutex_
  std::vector<std::string> bodies_;         // guarded by mutex_
  std::vector<std::string> targets_;        // guarded by mutex_
  std::vector<std::string> content_types_;  // guarded by mutex_
  int answer_status_ = 200;                 // guarded by mutex_
  std::string answer_body_;                 // guarded by mutex_
  // Declared last and therefore destroyed first: the server stops while the mutex, the condition
  // variable and the vectors its handlers use still exist.
  talvor_test::LoopbackServer http_;
};

// Anything but an object gives empty text. Pairs come out in key order, not in the order written,
// and each ends with "&". Whole doubles lose their fraction, so 6.0 becomes "6" and 750.0 becomes
// "750", while 0.99 stays as it is.
TEST_F(SDNetworkToolTest, ParseParamsWritesEveryPairWithItsAmpersandUnescaped) {
  const struct {
    Json parameters;
    std::string text;
  } cases[] = {
      {Json(), ""},
      {Json::object(), ""},
      {Json::array({1, 2}), ""},
      {{{"k", "v"}}, "k=v&"},
      {{{"a", "x&y=z w\n\"{中文}%"}}, "a=x&y=z w\n\"{中文}%&"},
      {{{"i", 6}, {"d", 6.0}, {"f", 0.99}, {"n", -3}, {"m", 750.0}}, "d=6&f=0.99&i=6&m=750&n=-3&"},
      {{{"k", "a+b"}}, "k=a+b&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters.dump());
    EXPECT_EQ(SDNetworkTool::parseParams(c.parameters), c.text);
  }
}

// The four entry points differ by letter case: POST and GET take a success and a failure block,
// Post and Get one completion. The table pins where they differ too, since "+" becomes "%2B" in
// POST but stays in Post.
TEST_F(SDNetworkToolTest, PostAndGetBuildTheirRequestsAsTheRulesSay) {
  auto fake = std::make_shared<RecordingTransport>();
  env_.env().set<platform::HttpTransport>(fake);
  // Two rows worth tracing: the value "v&" is first written as "k=v&&", and dropping one "&"
  // leaves "k=v&". A GET URL ending in "a=1" does not end in "?", so a second one is added and the
  // result is "?a=1?k=v".
  const struct {
    std::string op;
    std::string url;
    Json parameters;
    std::string method;
    std::string sent_url;
    std::string body;
  } cases[] = {
      // One trailing "?" goes; the rest of the URL text is left alone.
      {"POST", "http://h/p?", {{"k", "v"}}, "POST", "http://h/p", "k=v"},
      {"POST", "http://h/p??", {{"k", "v"}}, "POST", "http://h/p?", "k=v"},
      {"POST", "http://h/p?a=1 b", {{"k", "v"}}, "POST", "http://h/p?a=1 b", "k=v"},
      {"Post", "http://h/p?", {{"k", "v"}}, "POST", "http://h/p", "k=v"},
      // Only "+" is escaped, and only by POST; one "&" is dropped.
      {"POST", "http://h/p", {{"k", "a+b"}}, "POST", "http://h/p", "k=a%2Bb"},
      {"Post", "http://h/p", {{"k", "a+b"}}, "POST", "http://h/p", "k=a+b"},
      {"POST", "http://h/p", {{"k", "v&"}}, "POST", "http://h/p", "k=v&"},
      {"POST",
       "http://h/p",
       {{"a", "x&y=z w\n中文%"}, {"b", 1}},
       "POST",
       "http://h/p",
       "a=x&y=z w\n中文%&b=1"},
      {"POST", "http://h/p", Json(), "POST", "http://h/p", ""},
      {"Post", "http://h/p", Json::object(), "POST", "http://h/p", ""},
      {"POST", "", {{"k", "v"}}, "POST", "", "k=v"},
      // GET: "?" unless there is one at the end, then the pairs, then RFC 2396 escaping.
      {"GET", "http://h/p", {{"k", "v"}}, "GET", "http://h/p?k=v", ""},
      {"GET", "http://h/p", Json::object(), "GET", "http://h/p?", ""},
      {"Get", "http://h/p?", {{"k", "v"}, {"z", 2}}, "GET", "http://h/p?k=v&z=2", ""},
      {"GET", "http://h/p?a=1", {{"k", "v"}}, "GET", "http://h/p?a=1?k=v", ""},
      {"GET",
       "http://h/p",
       {{"q", "a b%#\"中<>"}},
       "GET",
       "http://h/p?q=a%20b%25%23%22%E4%B8%AD%3C%3E",
       ""},
      {"GET",
       "http://h/p",
       {{"r", "&=+/:?;@$,-_.!~*'()"}},
       "GET",
       "http://h/p?r=&=+/:?;@$,-_.!~*'()",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.url + " " + c.parameters.dump());
    // The fake gathers requests across all cases, so the size before the call is the base for
    // checking that exactly one was added.
    const size_t before = fake->requests().size();
    if (c.op == "POST") SDNetworkTool::POST(c.url, c.parameters, success(), failure());
    if (c.op == "Post") SDNetworkTool::Post(c.url, c.parameters, completion());
    if (c.op == "GET") SDNetworkTool::GET(c.url, c.parameters, success(), failure());
    if (c.op == "Get") SDNetworkTool::Get(c.url, c.parameters, completion());
    auto sent = fake->requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, c.method);
    EXPECT_EQ(sent.back().url, c.sent_url);
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(sent.back().no_data_timeout_seconds, 15.0);
  }
  // The fake completed nothing, so a callback here would mean that the tool answered by itself.
  EXPECT_TRUE(calls().empty());
}

// Four calls on each of two threads give eight callbacks. They alternate between failure and
// completion, so even positions are failures, and the first four belong to the test's thread. The
// second thread starts after the first round is finished, which fixes the order.
TEST_F(SDNetworkToolTest, ANullUrlFailsBeforeTheCallReturnsAndSendsNothing) {
  auto fake = std::make_shared<RecordingTransport>();
  env_.env().set<platform::HttpTransport>(fake);
  auto callAll = [this] {
    SDNetworkTool::POST(std::nullopt, {{"k", "v"}}, success(), failure());
    SDNetworkTool::Post(std::nullopt, {{"k", "v"}}, completion());
    SDNetworkTool::GET(std::nullopt, {{"k", "v"}}, success(), failure());
    SDNetworkTool::Get(std::nullopt, {{"k", "v"}}, completion());
  };
  callAll();
  std::thread foreign(callAll);  // the channel SDK's threads post too
  // Read before the join, because a joined thread no longer reports its id.
  const auto foreign_id = foreign.get_id();
  foreign.join();

  auto got = calls();  // no main-queue turn has been served
  ASSERT_EQ(got.size(), 8u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, i % 2 == 0 ? "failure" : "completion");
    ASSERT_TRUE(got[i].error);
    EXPECT_EQ(got[i].error->domain, "Halvard_CustomErrorCodes");
    EXPECT_EQ(got[i].error->code, 0);
    EXPECT_EQ(got[i].error->description, "URL为空");
    EXPECT_FALSE(got[i].answer);
    EXPECT_FALSE(got[i].body);
    EXPECT_EQ(got[i].thread, i < 4 ? std::this_thread::get_id() : foreign_id);
  }
  EXPECT_TRUE(fake->requests().empty());
  // Now serves the queue, to show that no second callback was waiting there.
  env_.runUntilIdle();
  EXPECT_EQ(calls().size(), 8u);
}

TEST_F(SDNetworkToolTest, TheNoDataIntervalIsASettingOf15SecondsByDefault) {
  auto fake = std::make_shared<RecordingTransport>();
  env_.env().set<platform::HttpTransport>(fake);
  EXPECT_EQ(SDNetworkTool::timeoutInterval(), 15.0);
  // The interval is in seconds and is carried by each request made afterwards, whether it is a
  // POST or a GET.
  SDNetworkTool::setTimeoutInterval(0.25);
  SDNetworkTool::POST("http://h/p", Json::object(), success(), failure());
  SDNetworkTool::Get("http://h/p", Json::object(), completion());
  ASSERT_EQ(fake->requests().size(), 2u);
  EXPECT_EQ(fake->requests()[0].no_data_timeout_seconds, 0.25);
  EXPECT_EQ(fake->requests()[1].no_data_timeout_seconds, 0.25);
}

// A shared token stands in for whatever a caller's callbacks capture. Its use count shows when the
// tool lets go of them, including the failure block that is never run.
TEST_F(SDNetworkToolTest, CallbacksAreHandedOnOnceOnTheMainQueueAndThenReleased) {
  auto fake = std::make_shared<RecordingTransport>();
  env_.env().set<platform::HttpTransport>(fake);
  auto token = std::make_shared<int>(0);
  int successes = 0;
  SDNetworkTool::POST(
      "http://h/p", Json::object(),
      [token, &successes](const std::optional<Json>&, const std::string&) { ++successes; },
      [token](const HttpError&) { ADD_FAILURE() << "failure called"; });
  // One reference is held by the test and one by each of the two callbacks, which gives 3. After
  // the answer has been handed on the count must be back at 1.
  EXPECT_EQ(token.use_count(), 3);
  fake->completeAll(platform::HttpResponse{200, "ok"});
  // The completion has already returned on its own thread, so a count of 0 shows that the success
  // block was queued and not called from there.
  EXPECT_EQ(successes, 0);  // not before the main queue runs it
  env_.runUntilIdle();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(SDNetworkToolTest, BodiesReachTheServerByteForByteAsAForm) {
  const struct {
    std::string op;
    Json parameters;
    std::string body;
  } cases[] = {
      {"POST", {{"k", "a+b"}}, "k=a%2Bb"},
      {"Post", {{"k", "a+b"}}, "k=a+b"},
      {"POST", {{"a", "x&y=z w\n中文"}}, "a=x&y=z w\n中文"},
      {"POST", Json::object(), ""},
      {"Post", Json(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.parameters.dump());
    clearCalls();
    if (c.op == "POST") SDNetworkTool::POST(http_.url("/form"), c.parameters, success(), failure());
    // The trailing "?" has to be removed by the tool. The check of the targets at the end would
    // otherwise see it.
    if (c.op == "Post") SDNetworkTool::Post(http_.url("/form?"), c.parameters, completion());
    auto got = waitForCalls(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].on_main_thread);
    EXPECT_FALSE(got[0].error);
    EXPECT_EQ(got[0].answer, Json({{"code", 200}}));
    EXPECT_EQ(got[0].body, "{\"code\":200}");
    ASSERT_FALSE(bodies().empty());
    // Each case waits for its answer before the next is sent, so the last recorded body belongs to
    // this case.
    EXPECT_EQ(bodies().back(), c.body);
  }
  // The members are read directly under this lock. Calling bodies() here would lock the same
  // non-recursive mutex again.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& type : content_types_) EXPECT_EQ(type, "application/x-www-form-urlencoded");
  for (const auto& target : targets_) EXPECT_EQ(target, "/form");
}

// An HTTP status such as 404 or 500 does not make a failure. The parsed answer is present for an
// object or an array, even after white space or a UTF-8 byte order mark. Valid JSON scalars such
// as 42 or a quoted text give none, and neither does broken JSON. The body is passed on unchanged
// in each case, mark included.
TEST_F(SDNetworkToolTest, EveryAnswerIsASuccessWhateverItsStatus) {
  const struct {
    long status;
    std::string body;
    std::optional<Json> answer;
  } cases[] = {
      {500, "{\"code\":500,\"msg\":\"坏\"}", Json({{"code", 500}, {"msg", "坏"}})},
      {404, "[1,2]", Json({1, 2})},
      {200, "ok", std::nullopt},
      {200, "", std::nullopt},
      {200, "\"text\"", std::nullopt},
      {200, "42", std::nullopt},
      {200, "{\"code\":", std::nullopt},
      {200, "<html>oops</html>", std::nullopt},
      {200, " \r\n\t{\"a\":1}", Json({{"a", 1}})},
      {200, "\xEF\xBB\xBF[true]", Json({true})},
      {200, "  ok", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    clearCalls();
    {
      // The lock is limited to this block because the handler and calls() take the same mutex
      // while the test waits.
      std::lock_guard<std::mutex> lock(mutex_);
      answer_status_ = c.status;
      answer_body_ = c.body;
    }
    SDNetworkTool::POST(http_.url("/answer"), {{"k", "v"}}, success(), failure());
    SDNetworkTool::Post(http_.url("/answer"), {{"k", "v"}}, completion());
    auto got = waitForCalls(2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& call : got) {
      SCOPED_TRACE(call.kind);
      EXPECT_NE(call.kind, "failure");
      EXPECT_TRUE(call.on_main_thread);
      EXPECT_EQ(call.answer, c.answer);
      EXPECT_EQ(call.body, c.body);
      EXPECT_FALSE(call.error);
    }
  }
}

TEST_F(SDNetworkToolTest, GetSendsTheEscapedQuery) {
  SDNetworkTool::GET(http_.url("/form"), {{"q", "a b"}, {"z", "中"}}, success(), failure());
  auto got = waitForCalls(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "success");
  EXPECT_EQ(got[0].answer, Json({"got"}));
  // Taken after the wait, since waitForCalls locks the mutex itself.
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(targets_.size(), 1u);
  // The space becomes %20 and the character its three UTF-8 bytes, while the separators stay
  // plain. The final "&" is gone.
  EXPECT_EQ(targets_[0], "/form?q=a%20b&z=%E4%B8%AD");
}

// The codes are curl's own: 3 for a malformed URL, 7 for a refused connection and 28 for a
// timeout. An empty URL is not treated like a null one: it goes to the transport and fails later,
// through the main queue.
TEST_F(SDNetworkToolTest, TransportErrorsReachTheFailureOnTheMainQueue) {
  // Far below the 10 s that the silent handler may hold back, so the timeout comes first and not
  // the late answer.
  SDNetworkTool::setTimeoutInterval(0.3);
  const struct {
    std::string url;
    long code;
  } cases[] = {
      {"", 3},                      // present but no URL
      {"not a url", 3},             //
      {"http://127.0.0.1:1/x", 7},  // nobody listens
      {http_.url("/silent"), 28},   // no data for 0.3 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    clearCalls();
    SDNetworkTool::POST(c.url, {{"k", "v"}}, success(), failure());
    SDNetworkTool::Get(c.url, {{"k", "v"}}, completion());
    EXPECT_TRUE(calls().empty());  // never before the call returns
    auto got = waitForCalls(2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& call : got) {
      SCOPED_TRACE(call.kind);
      EXPECT_NE(call.kind, "success");
      EXPECT_TRUE(call.on_main_thread);
      ASSERT_TRUE(call.error);
      EXPECT_EQ(call.error->domain, "curl");
      EXPECT_EQ(call.error->code, c.code);
      EXPECT_FALSE(call.answer);
      EXPECT_FALSE(call.body);
    }
  }
}

// Both rounds trust the same authority and differ in the server's certificate. The second server's
// certificate comes from a separately made set, so it must fail verification although the server
// works.
TEST_F(SDNetworkToolTest, HttpsNeedsATrustedCertificate) {
  auto trusted = talvor_test::TestTls::make(env_.scratch("tls"));
  auto stranger = talvor_test::TestTls::make(env_.scratch("stranger"));
  ASSERT_TRUE(trusted) << trusted.error;
  ASSERT_TRUE(stranger) << stranger.error;
  for (const auto* tls : {&*trusted, &*stranger}) {
    const bool is_trusted = tls == &*trusted;
    SCOPED_TRACE(is_trusted ? "trusted" : "stranger");
    talvor_test::LoopbackServer https(tls->serverCert(), tls->serverKey());
    https.server().Post("/sdk/v1/init/_do", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"code\":200}", "application/json");
    });
    ASSERT_TRUE(https.start());
    // Built anew in each round with the first set's authority as its CA file. Using the current
    // round's own authority would make the second server acceptable too.
    env_.env().set<platform::HttpTransport>(
        platform::makeCurlTransport({.ca_file = trusted->caCert().string()}));
    clearCalls();
    SDNetworkTool::POST(https.url("/sdk/v1/init/_do"), {{"k", "v"}}, success(), failure());
    auto got = waitForCalls(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].on_main_thread);
    if (is_trusted) {
      EXPECT_EQ(got[0].kind, "success");
      EXPECT_EQ(got[0].answer, Json({{"code", 200}}));
    } else {
      EXPECT_EQ(got[0].kind, "failure");
      ASSERT_TRUE(got[0].error);
      EXPECT_EQ(got[0].error->code, 60);  // CURLE_PEER_FAILED_VERIFICATION
    }
    // The server belongs to the loop body and is destroyed at the end of this round, so the
    // transport with its open connections has to go first.
    env_.env().set<platform::HttpTransport>(nullptr);  // before the server stops
  }
}

// Four threads with 50 posts each and another 50 from the main thread make 250 requests. Each must
// give exactly one callback, and all callbacks must run on the main thread, whichever thread
// posted.
TEST_F(SDNetworkToolTest, ManyConcurrentPostsFromManyThreadsAllCompleteOnTheMainThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i)
        SDNetworkTool::POST(http_.url("/form"), {{"t", t}, {"i", i}}, success(), failure());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPerThread; ++i)
    SDNetworkTool::Post(http_.url("/form"), {{"main", i}}, completion());
  constexpr size_t kAll = kThreads * kPerThread + kPerThread;
  auto got = waitForCalls(kAll);
  ASSERT_EQ(got.size(), kAll);
  for (const auto& call : got) {
    EXPECT_TRUE(call.on_main_thread);
    EXPECT_NE(call.kind, "failure");
    EXPECT_FALSE(call.error);
  }
  // The callback count alone could hide a request sent twice, so the bodies seen by the server are
  // counted as well.
  EXPECT_EQ(bodies().size(), kAll);
  // One more turn of the queue would bring out any duplicate callback that arrived after the wait
  // ended.
  env_.runUntilIdle();
  EXPECT_EQ(calls().size(), kAll);
}

// The challenge answer depends on the method name alone: server trust is left to the system's
// default handling, while basic, client certificate and an empty name are cancelled. No credential
// is ever supplied. The call is made directly on an instance, so neither server nor environment is
// needed.
TEST(SDNetworkToolChallengeTest, ServerTrustGetsDefaultHandlingEverythingElseIsCancelled) {
  using Disposition = talvor::NSURLSessionAuthChallengeDisposition;
  const struct {
    std::string method;
    Disposition answer;
  } cases[] = {
      {talvor::NSURLAuthenticationMethodServerTrust, Disposition::kPerformDefaultHandling},
      {"NSURLAuthenticationMethodHTTPBasic", Disposition::kCancelAuthenticationChallenge},
      {"NSURLAuthenticationMethodClientCertificate", Disposition::kCancelAuthenticationChallenge},
      {"", Disposition::kCancelAuthenticationChallenge},
  };
  SDNetworkTool tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    int answers = 0;
    std::optional<Disposition> disposition;
    // Starts with a value, so finding it empty afterwards proves that the handler was given an
    // empty credential.
    std::optional<std::string> credential = "unset";
    tool.URLSession(nullptr, {c.method}, [&](Disposition d, const std::optional<std::string>& cr) {
      ++answers;
      disposition = d;
      credential = cr;
    });
    // The handler has to be answered exactly once, and before the call returns, since nothing here
    // waits for it.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(disposition, c.answer);
    EXPECT_FALSE(credential);
  }
  tool.URLSession(nullptr, {talvor::NSURLAuthenticationMethodServerTrust}, nullptr);  // no crash
}

}  // namespace
