/*
 * Generates a key pair and a certificate signed with that same key, and hands both back as PEM
 * text with the digest of the certificate's DER form, all in memory.
 */
#include "tests/support/tls/self_signed.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace quor::testing {
namespace {

std::string drain(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before this frees
  // it; the caller's pointer is dead afterwards.
  BIO_free(bio);
  return out;
}

}  // namespace

SelfSigned make_self_signed(const std::string& common_name) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago, so a clock running slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Signing comes last, because the signature covers the fields set above.
  X509_sign(cert, key, EVP_sha256());

  SelfSigned out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.cert_pem = drain(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = drain(bio);
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  SHA256(der, static_cast<std::size_t>(len), out.cert_sha256.data());
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace quor::testing
