#pragma once

#include "platform/SharedLibrary.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrelune::crypto {

// The cryptography library, opened at the first update signature check or sign-in state: loading it and
// running its start-up took about 10 ms of the first window's start.
#define KESTRELUNE_CRYPTO_FUNCTIONS(function)                                                                          \
    function(RAND_bytes) function(EVP_PKEY_new_raw_public_key) function(EVP_PKEY_free) function(EVP_MD_CTX_new)        \
        function(EVP_MD_CTX_free) function(EVP_DigestVerifyInit) function(EVP_DigestVerify)

KESTRELUNE_SHARED_LIBRARY("libcrypto.so.3", KESTRELUNE_CRYPTO_FUNCTIONS)

} // namespace kestrelune::crypto
