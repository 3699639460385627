// File: SandboxCertificate.h
//
// A throw-away TLS identity for the sandbox server in tests: a fresh P-256
// key and a self-signed certificate for 127.0.0.1 and localhost, valid from
// an hour ago for one day. No client trusts it unless told to, which is
// what a test of an untrusted certificate needs.
//
//   ASSERT_TRUE(talvor_test::SandboxCertificate::write(dir / "cert.pem", dir / "key.pem"));
#pragma once

#include <filesystem>

namespace talvor_test {

class SandboxCertificate {
 public:
  // Writes the PEM certificate and the PEM private key (unencrypted, mode
  // 0600). False when either cannot be made or written. Any thread.
  static bool write(const std::filesystem::path& certificateFile,
                    const std::filesystem::path& keyFile);
};

}  // namespace talvor_test
