#pragma once
// The phone link's certificate: self-signed, made in memory at every start, never written anywhere.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct PhoneCertificate {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
};

// An ECDSA P-256 key and a certificate signing itself with it (SHA-256): common name "Glimmerkin phone link",
// serial number the nanoseconds since 1970, valid from an hour ago for 48 hours, digital signature only, for
// server authentication, not a certificate authority, and every address that parses as an IP address as a
// subject alternative name.
Result<PhoneCertificate> makePhoneCertificate(const std::vector<std::string>& addresses);
