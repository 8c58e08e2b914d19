/*
 * Builds the phone link's self-signed certificate and key entirely through OpenSSL calls, with no
 * files involved. makePhoneCertificate makes the key, fills in version, serial, dates and name,
 * adds the extensions through addExtension, and signs last, since any later change would
 * invalidate the signature. Every failed step returns through certError, which appends the reason
 * OpenSSL queued for that step.
 */
#include "phone/cert.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <chrono>

namespace {

// Takes only the oldest queued OpenSSL error, then clears the queue so a later failure does not
// report this one's leftovers.
std::string sslWhy() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown reason";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

Error certError(const char* step) {
  return makeError(std::string("The phone link's certificate could not be made (") + step + ": " + sslWhy() + ").");
}

// The context names the certificate as both issuer and subject, as a self-signed one needs;
// X509_add_ext adds a copy, so the local extension is freed either way.
bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Result<PhoneCertificate> makePhoneCertificate(const std::vector<std::string>& addresses) {
  PhoneCertificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) return certError("key");
  out.cert.reset(X509_new());
  X509* x = out.cert.get();
  if (!x) return certError("certificate");

  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  // Version value 2 means X.509 v3, which extensions require.
  if (X509_set_version(x, 2) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), static_cast<uint64_t>(nanos)) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(x), -3600) || !X509_gmtime_adj(X509_getm_notAfter(x), 48L * 3600)) {
    return certError("serial and dates");
  }
  X509_NAME* name = X509_get_subject_name(x);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Glimmerkin phone link"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, out.key.get()) != 1) {
    return certError("name");
  }

  // Only addresses go in: a phone reaches the link by address, and a name here would promise what no DNS says.
  std::string alt;
  for (auto& a : addresses) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(a.c_str());
    if (!ip) continue;
    ASN1_OCTET_STRING_free(ip);
    alt += (alt.empty() ? "IP:" : ",IP:") + a;
  }
  if (!addExtension(x, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(x, NID_key_usage, "critical,digitalSignature") ||
      !addExtension(x, NID_ext_key_usage, "serverAuth") ||
      (!alt.empty() && !addExtension(x, NID_subject_alt_name, alt))) {
    return certError("extensions");
  }
  // X509_sign returns the signature length, so zero or below is a failure.
  if (X509_sign(x, out.key.get(), EVP_sha256()) <= 0) return certError("signature");
  return out;
}
