// File: TestTls.h
//
// Certificates for HTTPS loopback servers, made at test time with OpenSSL:
// a fresh certificate authority and a server certificate issued by it, all
// written as PEM files into a folder. Each make() gives a new CA, so a
// second one is "a CA the client does not trust".
//
//   auto tls = talvor_test::TestTls::make(env_.scratch("tls"));
//   ASSERT_TRUE(tls) << tls.error;
//   httplib::SSLServer server(tls->serverCert().c_str(), tls->serverKey().c_str());
//   auto transport = platform::makeCurlTransport({.ca_file = tls->caCert().string()});
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvor_test {

struct TestTlsOptions {
  // Subject alternative names of the server certificate.
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  std::string ca_common_name = "Talvor Test CA";
  // Validity from one hour ago for this many days.
  int valid_days = 2;
};

class TestTls {
 public:
  struct Made;

  // Makes the CA and the server certificate and writes ca.pem, ca-key.pem,
  // server.pem (the certificate followed by the CA) and server-key.pem into
  // `folder` (created when missing). Any thread.
  static Made make(const std::filesystem::path& folder, const TestTlsOptions& options = {});

  const std::filesystem::path& caCert() const { return ca_cert_; }
  const std::filesystem::path& caKey() const { return ca_key_; }
  const std::filesystem::path& serverCert() const { return server_cert_; }
  const std::filesystem::path& serverKey() const { return server_key_; }

 private:
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
  std::filesystem::path server_cert_;
  std::filesystem::path server_key_;
};

// The files, or what went wrong: `if (!made) FAIL() << made.error;`.
struct TestTls::Made {
  std::optional<TestTls> tls;
  std::string error;

  explicit operator bool() const { return tls.has_value(); }
  const TestTls* operator->() const { return &*tls; }
  const TestTls& operator*() const { return *tls; }
};

}  // namespace talvor_test
