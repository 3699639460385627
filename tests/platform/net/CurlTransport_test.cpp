/*
 * Drives the curl-backed HTTP transport against servers on the loopback address and checks both
 * what reaches the server and what the completion receives. A test sends a request with a
 * completion from an Outcomes collector, blocks in waitFor until the worker thread has delivered,
 * and compares the result with the requests that the fixture's handlers recorded. A Gate holds
 * handlers back where a test needs silence or several requests in flight. A collector must outlive
 * the sends that use it, because its completions keep a bare pointer to it. The TLS tests at the
 * end add certificates to the same fixture.
 */
#include "platform/net/CurlTransport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestTls.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;

// One completion as it arrived. A transfer is expected to fill either response or error, and tag
// is the number given to Outcomes::completion, which tells the sends of one test apart.
struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
  std::thread::id thread;
  int tag = 0;
};

// Gathers completions, which arrive on the transport's worker thread.
class Outcomes {
 public:
  platform::HttpCompletion completion(int tag = 0) {
    return [this, tag](std::optional<HttpResponse> response, std::optional<HttpError> error) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The thread id is taken inside the callback, so it names the thread the transport called
      // on, not the one that sent the request.
      list_.push_back({std::move(response), std::move(error), std::this_thread::get_id(), tag});
      changed_.notify_all();
    };
  }
  // Waits (bounded) until at least `count` completions have come.
  std::vector<Outcome> waitFor(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first sleep, so completions that came early are not
    // missed. When the limit passes, the list is returned short, which is why callers assert on
    // its size before they index it.
    changed_.wait_for(lock, limit, [&] { return list_.size() >= count; });
    return list_;
  }
  size_t size() {
    // Does not wait, unlike waitFor, so the result tells how many completions had come by the
    // moment of the call.
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> list_;
};

// Holds server handlers until released (or a bounded time has passed).
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so waitArrived sees handlers that are still being held. Both sides
    // sleep on one condition variable, hence notify_all: a single wake-up could go to the wrong
    // one.
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  bool waitArrived(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The gate stays open from here on: a later pass() still counts its arrival but returns at
    // once.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

struct Received {
  std::string method;
  std::string target;
  std::string body;
  std::string content_type;
};

class CurlTransportTest : public ::testing::Test {
 protected:
  CurlTransportTest() {
    // A handler held at the gate keeps its server thread busy, so there must be more threads than
    // handlers held at once, which is up to four in the destruction test.
    http_.setThreadCount(16);
    auto& s = http_.server();
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Answers 200 unless the query names a status: ?status=500 gives 500.
      res.status =
          std::stoi(req.get_param_value("status").empty() ? "200" : req.get_param_value("status"));
      res.set_content("got:" + req.body, "text/plain");
    });
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("query:" + req.get_param_value("k"), "text/plain");
    });
    s.Post("/silent", [this](const httplib::Request&, httplib::Response& res) {
      gate_.pass();
      res.set_content("late", "text/plain");
    });
    s.Post("/drip", [](const httplib::Request&, httplib::Response& res) {
      // The offset is the number of bytes sent so far. The calls at offsets 0 to 7 each send one x
      // after 100 ms, and the ninth call, at offset 8, ends the body.
      res.set_chunked_content_provider(
          "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 8) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(100ms);  // a slow but steady answer
            sink.write("x", 1);
            return true;
          });
    });
    EXPECT_TRUE(http_.start());
  }
  // Lets handlers still held in /silent go before the server member is torn down, also when a
  // failed assertion has left the test early. Without it they could stay for the full 10 s.
  ~CurlTransportTest() override { gate_.release(); }

  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs on server threads, hence the lock. The target keeps the query as it was sent, escapes
    // included, while parameters read through httplib are decoded.
    received_.push_back({req.method, req.target, req.body, req.get_header_value("Content-Type")});
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  static HttpRequest request(std::string method, std::string url, std::string body = "",
                             double timeout = 15.0) {
    // The default limit of 15 s is longer than the 10 s a Gate can hold a handler, so a timeout is
    // expected only where a test passes a shorter one.
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(body);
    r.no_data_timeout_seconds = timeout;
    return r;
  }

  talvor_test::TestEnvironment env_;
  Gate gate_;
  std::mutex mutex_;
  std::vector<Received> received_;  // guarded by mutex_
  // Declared last and so destroyed first, because its handlers use the gate, the mutex and the
  // list above.
  talvor_test::LoopbackServer http_;
};

TEST_F(CurlTransportTest, PostSendsTheBodyAsGivenAndReturnsAnyStatusOnTheWorkerThread) {
  // The form body mixes escaped, raw and non-ASCII bytes and has to arrive unchanged, so %2B must
  // not turn into %252B. The 500 and 404 rows expect a response, since an HTTP error status is not
  // a failure of the transfer.
  const struct {
    const char* name;
    std::string body;
    std::string query;
    long status;
  } cases[] = {
      {"empty", "", "", 200},
      {"form", "k=a%2Bb&x=a+b&t=中文 &\n=", "", 200},
      {"over 1 KiB", std::string(5000, 'z'), "", 200},
      {"server error", "e=1", "?status=500", 500},
      {"not found", "e=2", "?status=404", 404},
  };
  auto transport = platform::makeCurlTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcomes outcomes;
    transport->send(request("POST", http_.url("/echo" + c.query), c.body), outcomes.completion());
    auto got = outcomes.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].response) << got[0].error->description;
    EXPECT_FALSE(got[0].error);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].response->status, c.status);
    EXPECT_EQ(got[0].response->body, "got:" + c.body);
    // The list grows over the loop, as the cases share one fixture. Its last entry belongs to this
    // case because the handler records before it answers and the loop has one request under way at
    // a time.
    auto seen = received();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().body, c.body);
    EXPECT_EQ(seen.back().content_type, "application/x-www-form-urlencoded");
  }
}

TEST_F(CurlTransportTest, GetSendsTheUrlWithItsQueryAndNoBody) {
  auto transport = platform::makeCurlTransport();
  Outcomes outcomes;
  transport->send(request("GET", http_.url("/echo?k=v%20w&z=1")), outcomes.completion());
  auto got = outcomes.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].response);
  // The server decodes %20 when it reads the parameter, which gives "v w"; the target checked
  // below must still hold the escape as given.
  EXPECT_EQ(got[0].response->body, "query:v w");
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].method, "GET");
  EXPECT_EQ(received()[0].target, "/echo?k=v%20w&z=1");
  EXPECT_EQ(received()[0].body, "");
}

TEST_F(CurlTransportTest, UrlsThatAreNoHttpUrlsFailWithCurlsError) {
  // Code 1 for ftp and file means that the scheme itself was turned away, before any connection or
  // file read. The last row is a well-formed URL, so it gets as far as connecting and fails there.
  const struct {
    std::string url;
    long code;
  } cases[] = {
      {"", 3},                     // CURLE_URL_MALFORMAT
      {"not a url", 3},            // no scheme is guessed
      {"http://", 3},              //
      {"127.0.0.1/echo", 3},       //
      {"ftp://127.0.0.1/x", 1},    // CURLE_UNSUPPORTED_PROTOCOL
      {"file:///etc/hosts", 1},    //
      {"http://127.0.0.1:1/", 7},  // CURLE_COULDNT_CONNECT
  };
  auto transport = platform::makeCurlTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Outcomes outcomes;
    transport->send(request("POST", c.url, "a=1"), outcomes.completion());
    auto got = outcomes.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].response);
    ASSERT_TRUE(got[0].error);
    EXPECT_EQ(got[0].error->domain, "curl");
    EXPECT_EQ(got[0].error->code, c.code);
    EXPECT_FALSE(got[0].error->description.empty());
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(CurlTransportTest, NoDataForTheIntervalFailsWithTimeout) {
  // The posted body must not count as data received (curl's own low-speed
  // check, which averages over seconds, would report this one late).
  for (double interval : {0.3, 1.0}) {
    SCOPED_TRACE(interval);
    auto transport = platform::makeCurlTransport();
    Outcomes outcomes;
    const auto started = std::chrono::steady_clock::now();
    // The server takes the 4002 bytes and then stays silent. The gate is not opened during the
    // loop and holds for 10 s, longer than the largest upper bound below (4 s), so no late answer
    // can come first.
    transport->send(request("POST", http_.url("/silent"), "a=" + std::string(4000, 'b'), interval),
                    outcomes.completion());
    auto got = outcomes.waitFor(1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].error);
    EXPECT_EQ(got[0].error->domain, "curl");
    EXPECT_EQ(got[0].error->code, 28);  // CURLE_OPERATION_TIMEDOUT
    // For 0.3 s the accepted range is 0.27 to 3.3 s, for 1.0 s it is 0.9 to 4.0 s. The lower bound
    // catches a limit that fires early, the upper one a limit that fires late.
    EXPECT_GE(took.count(), interval * 0.9);
    EXPECT_LT(took.count(), interval + 3.0);
  }
}

TEST_F(CurlTransportTest, ASlowButSteadyAnswerIsNoTimeout) {
  // Eight bytes 0.1 s apart: 0.8 s in all, never 0.3 s without data.
  auto transport = platform::makeCurlTransport();
  Outcomes outcomes;
  // A limit on the whole transfer would fire at 0.3 s, with about three of the eight bytes
  // received. The limit has to start again with each piece of data.
  transport->send(request("POST", http_.url("/drip"), "", 0.3), outcomes.completion());
  auto got = outcomes.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].response) << got[0].error->description;
  EXPECT_EQ(got[0].response->body, "xxxxxxxx");
}

TEST_F(CurlTransportTest, ManyTransfersRunAtOnceAndEachCompletesOnce) {
  // The first eight only answer once all eight are at the server together
  // (eight is the default number of connections per host).
  talvor_test::LoopbackServer server;
  server.setThreadCount(16);
  Gate together;
  std::atomic<int> at_server{0};
  server.server().Post("/n", [&](const httplib::Request& req, httplib::Response& res) {
    // Handlers run on several server threads, hence the atomic counter. Arrivals one to eight stop
    // at the gate; from the ninth on they answer at once.
    if (++at_server <= 8) together.pass();
    res.set_content(req.body, "text/plain");
  });
  ASSERT_TRUE(server.start());
  std::thread opener([&] {
    // Returns after 10 s even if fewer than eight have arrived. The gate is opened either way, so
    // this thread ends and can be joined.
    together.waitArrived(8);
    together.release();
  });

  constexpr int kCount = 300;
  auto transport = platform::makeCurlTransport();
  Outcomes outcomes;
  for (int i = 0; i < kCount; ++i)
    transport->send(request("POST", server.url("/n"), std::to_string(i)), outcomes.completion(i));
  auto got = outcomes.waitFor(kCount, 20s);
  // Joined before the next assertion that can leave the test, because destroying a thread that is
  // still joinable ends the process.
  opener.join();
  ASSERT_EQ(got.size(), size_t{kCount});
  std::set<int> tags;
  for (const auto& o : got) {
    ASSERT_TRUE(o.response) << o.error->description;
    // The body sent was the tag itself, so tag 17 must bring back "17". An answer handed to
    // another transfer's completion would show here.
    EXPECT_EQ(o.response->body, std::to_string(o.tag));
    tags.insert(o.tag);
  }
  // 300 completions with 300 different tags leave no room for a tag that came twice or not at all.
  EXPECT_EQ(tags.size(), size_t{kCount});
  EXPECT_TRUE(together.waitArrived(8));
  EXPECT_EQ(outcomes.size(), size_t{kCount});  // nothing completed twice
}

TEST_F(CurlTransportTest, DestructionCancelsEveryUnfinishedTransferOnce) {
  // Lives outside the block so that it still exists while the transport's destructor calls the
  // completions.
  Outcomes outcomes;
  {
    auto transport = platform::makeCurlTransport();
    for (int i = 0; i < 3; ++i)
      transport->send(request("POST", http_.url("/silent"), "a=1"), outcomes.completion(i));
    // Three transfers are now known to be waiting at the server. The fourth is sent right before
    // destruction and may not have got that far, yet it has to be completed all the same.
    ASSERT_TRUE(gate_.waitArrived(3));
    transport->send(request("POST", http_.url("/silent"), "a=2"), outcomes.completion(3));
  }
  // The destructor returned after every completion had been called.
  ASSERT_EQ(outcomes.size(), 4u);
  for (const auto& o : outcomes.waitFor(4)) {
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->domain, "curl");
    // Code 42 and not 28: the cancellation ended the transfers, not their 15 s limit.
    EXPECT_EQ(o.error->code, 42);  // CURLE_ABORTED_BY_CALLBACK
  }
  gate_.release();
}

TEST_F(CurlTransportTest, TransportMayBeReleasedInsideItsOwnCompletion) {
  auto transport = platform::makeCurlTransport();
  std::shared_ptr<platform::HttpTransport> held = transport;
  Outcomes outcomes;
  auto done = outcomes.completion();
  transport->send(request("POST", http_.url("/echo"), "a=1"),
                  [&held, done](auto response, auto error) {
                    held.reset();  // the last owner goes on the worker thread
                    // Called after held is gone, so the callback and its captures must stay alive
                    // even when that reset destroyed the transport. A destructor running on the
                    // worker thread cannot join that thread either.
                    done(std::move(response), std::move(error));
                  });
  transport.reset();
  ASSERT_EQ(outcomes.waitFor(1).size(), 1u);
}

class CurlTransportTlsTest : public CurlTransportTest {
 protected:
  // env_ belongs to the base class, so it exists before these initializers use it. The third
  // certificate is valid only for a name and an address that the tests never connect to.
  CurlTransportTlsTest()
      : trusted_(talvor_test::TestTls::make(env_.scratch("trusted"))),
        stranger_(talvor_test::TestTls::make(env_.scratch("stranger"))),
        wrong_host_(talvor_test::TestTls::make(
            env_.scratch("wrong-host"),
            {.dns_names = {"elsewhere.invalid"}, .ip_addresses = {"10.9.8.7"}})) {}

  talvor_test::TestTls::Made trusted_;
  talvor_test::TestTls::Made stranger_;
  talvor_test::TestTls::Made wrong_host_;
};

TEST_F(CurlTransportTlsTest, VerifiesThePeerAndTheHostAlways) {
  // A Made tests false when making it failed and then carries the reason. These checks must
  // precede the table, which dereferences all three.
  ASSERT_TRUE(trusted_) << trusted_.error;
  ASSERT_TRUE(stranger_) << stranger_.error;
  ASSERT_TRUE(wrong_host_) << wrong_host_.error;
  // Each failing row spoils one thing: no CA file is given, the server's certificate comes from a
  // CA other than the given one, or the CA is right but the certificate names only
  // elsewhere.invalid and 10.9.8.7. The last row can therefore be refused by the host check alone.
  const struct {
    const char* name;
    const talvor_test::TestTls* server;
    const talvor_test::TestTls* trusted;  // null: the system's store only
    std::string host;
    bool succeeds;
  } cases[] = {
      {"trusted CA", &*trusted_, &*trusted_, "127.0.0.1", true},
      {"trusted CA, host name", &*trusted_, &*trusted_, "localhost", true},
      {"system store only", &*trusted_, nullptr, "127.0.0.1", false},
      {"unknown CA", &*stranger_, &*trusted_, "127.0.0.1", false},
      {"trusted CA, other host", &*wrong_host_, &*wrong_host_, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvor_test::LoopbackServer https(c.server->serverCert(), c.server->serverKey());
    https.server().Post("/tls", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"code\":200}", "application/json");
    });
    ASSERT_TRUE(https.start());
    std::optional<std::string> ca_file;
    if (c.trusted) ca_file = c.trusted->caCert().string();
    auto transport = platform::makeCurlTransport({.ca_file = ca_file});
    Outcomes outcomes;
    transport->send(
        request("POST", "https://" + c.host + ":" + std::to_string(https.port()) + "/tls", "a=1"),
        outcomes.completion());
    auto got = outcomes.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    if (c.succeeds) {
      ASSERT_TRUE(got[0].response) << got[0].error->description;
      EXPECT_EQ(got[0].response->body, "{\"code\":200}");
    } else {
      ASSERT_TRUE(got[0].error);
      EXPECT_EQ(got[0].error->domain, "curl");
      // The chain check and the host check share this code, so the row's name tells which of them
      // was meant to fail.
      EXPECT_EQ(got[0].error->code, 60)
          << got[0].error->description;  // CURLE_PEER_FAILED_VERIFICATION
    }
  }
}

}  // namespace
