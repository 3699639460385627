/*
 * Builds a small certificate chain in memory: a CA that signs itself, then a server certificate
 * signed with the CA's key. make() runs in a fixed order, because the server certificate copies
 * the CA's name and key identifier, and writes files only once both certificates are signed. A
 * failing step returns early with a text in error and tls unset, and the OpenSSL objects are freed
 * by their unique_ptr owners.
 */
#include "tests/support/TestTls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <system_error>

namespace talvor_test {

namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

// Empties the calling thread's OpenSSL error queue into the message, oldest entry first. Draining
// it also keeps these errors out of a later message.
std::string opensslError(const std::string& what) {
  std::string text = what;
  char buffer[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  return text;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the subject's public key and "keyid" is taken from the issuer, so cert
  // must already have its key and issuer its subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer`
// (by itself when `issuer` is null).
Cert makeCert(EVP_PKEY* key, const std::string& common_name, X509* issuer, int valid_days) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);  // v3
  // A random serial keeps certificates from separate make() calls apart even though their CAs
  // share the same default name.
  std::unique_ptr<BIGNUM, Deleter> serial(BN_new());
  if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // The leading 60L makes the product a long. Two days give 172800 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * valid_days);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate takes its own subject as issuer, so the subject name has to be set
  // before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

// Null arguments are skipped, so one helper writes a key alone, a certificate alone, or a
// certificate followed by its issuer. TLS servers expect that order in a chain file, with their
// own certificate first.
bool writePem(const std::filesystem::path& path, X509* cert, X509* chain, EVP_PKEY* key) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new_file(path.c_str(), "w"));
  if (!bio) return false;
  if (cert && PEM_write_bio_X509(bio.get(), cert) != 1) return false;
  if (chain && PEM_write_bio_X509(bio.get(), chain) != 1) return false;
  if (key && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  return true;
}

}  // namespace

TestTls::Made TestTls::make(const std::filesystem::path& folder, const TestTlsOptions& options) {
  Made made;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    made.error = "cannot make " + folder.string() + ": " + ec.message();
    return made;
  }

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) {
    made.error = opensslError("key generation failed");
    return made;
  }

  Cert ca = makeCert(ca_key.get(), options.ca_common_name, nullptr, options.valid_days);
  // The subject key identifier must be added before the authority one, because the CA is its own
  // issuer and "keyid:always" fails if no identifier is found. Signing follows the extensions so
  // that the signature covers them.
  if (!ca || !addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    made.error = opensslError("CA certificate failed");
    return made;
  }

  std::string alt_names;
  for (const auto& dns : options.dns_names)
    alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : options.ip_addresses)
    alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  // The common name is the first DNS name, else the first IP address, else "server".
  const std::string common_name = !options.dns_names.empty()      ? options.dns_names.front()
                                  : !options.ip_addresses.empty() ? options.ip_addresses.front()
                                                                  : "server";
  Cert server = makeCert(server_key.get(), common_name, ca.get(), options.valid_days);
  bool ok = server &&
            addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            addExtension(server.get(), ca.get(), NID_key_usage,
                         "critical,digitalSignature,keyEncipherment") &&
            addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
            addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // With both lists empty the extension is left out instead of being built from an empty value.
  if (ok && !alt_names.empty())
    ok = addExtension(server.get(), ca.get(), NID_subject_alt_name, alt_names);
  // Signed with the CA's key, not the server's own, which is what lets a client that trusts ca.pem
  // accept it.
  if (!ok || X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    made.error = opensslError("server certificate failed");
    return made;
  }

  // Filled in locally and moved into the result only after the four writes report success, so a
  // caller that finds tls set can use its paths.
  TestTls tls;
  tls.ca_cert_ = folder / "ca.pem";
  tls.ca_key_ = folder / "ca-key.pem";
  tls.server_cert_ = folder / "server.pem";
  tls.server_key_ = folder / "server-key.pem";
  if (!writePem(tls.ca_cert_, ca.get(), nullptr, nullptr) ||
      !writePem(tls.ca_key_, nullptr, nullptr, ca_key.get()) ||
      !writePem(tls.server_cert_, server.get(), ca.get(), nullptr) ||
      !writePem(tls.server_key_, nullptr, nullptr, server_key.get())) {
    made.error = opensslError("cannot write PEM files into " + folder.string());
    return made;
  }
  made.tls = std::move(tls);
  return made;
}

}  // namespace talvor_test
