/*
 * Makes a P-256 key and a certificate signed with that same key in memory, and only then writes
 * both as PEM files. The certificate is written first and the key second, so a false return can
 * leave a certificate file behind. The key, the certificate and the open files are held by
 * unique_ptr, which frees them on the early returns.
 */
#include "tests/support/SandboxCertificate.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace talvor_test {

namespace {

constexpr long kValidBeforeSeconds = 3600;
constexpr long kValidForSeconds = 86400;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed here whether or not the add succeeded.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

bool SandboxCertificate::write(const std::filesystem::path& certificateFile,
                               const std::filesystem::path& keyFile) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;

  // Version 2 is how X.509 v3 is encoded, and extensions need v3. Both times are offsets from now,
  // -3600 s and +86400 s, so a client whose clock runs slightly behind still finds the certificate
  // valid.
  bool ok = X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeSeconds) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForSeconds) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The subject must be filled in before it is copied as the issuer, and signing comes last
  // because the signature covers everything set before it. X509_sign returns the signature's size,
  // hence the test for > 0.
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 &&
       addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
       addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return false;

  File certOut(std::fopen(certificateFile.c_str(), "wb"));
  if (!certOut || PEM_write_X509(certOut.get(), cert.get()) != 1) return false;
  // Made private from the start rather than narrowed afterwards.
  const int keyFd = open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (keyFd < 0) return false;
  File keyOut(fdopen(keyFd, "wb"));
  // fdopen takes over the descriptor only on success, so on failure it is closed by hand.
  if (!keyOut) {
    close(keyFd);
    return false;
  }
  return PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace talvor_test
