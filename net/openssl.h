#pragma once
// Owning handles for OpenSSL objects, so every way out of a function frees
// what it made and nothing is freed twice. Include where OpenSSL is used
// directly; other headers only see the forward declarations of net/tls.h.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace tarvolin {

// Calls OpenSSL's free function `fn` for a pointer a std::unique_ptr gives up.
template <auto fn>
struct opensslFree {
  template <class T>
  void operator()(T* p) const noexcept {
    fn(p);
  }
};

using bioPtr = std::unique_ptr<BIO, opensslFree<BIO_free_all>>;
using bignumPtr = std::unique_ptr<BIGNUM, opensslFree<BN_free>>;
using x509Ptr = std::unique_ptr<X509, opensslFree<X509_free>>;
using x509ExtensionPtr = std::unique_ptr<X509_EXTENSION, opensslFree<X509_EXTENSION_free>>;
using generalNamePtr = std::unique_ptr<GENERAL_NAME, opensslFree<GENERAL_NAME_free>>;
using generalNamesPtr = std::unique_ptr<GENERAL_NAMES, opensslFree<GENERAL_NAMES_free>>;
using ia5StringPtr = std::unique_ptr<ASN1_IA5STRING, opensslFree<ASN1_IA5STRING_free>>;
using octetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, opensslFree<ASN1_OCTET_STRING_free>>;
using pkeyPtr = std::unique_ptr<EVP_PKEY, opensslFree<EVP_PKEY_free>>;
using sslSessionPtr = std::unique_ptr<SSL_SESSION, opensslFree<SSL_SESSION_free>>;

// A read-only memory BIO over `text`, which must outlive it.
inline bioPtr memoryReader(std::string_view text) {
  return bioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace tarvolin
