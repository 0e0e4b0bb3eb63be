#pragma once

#include <QByteArray>

#include <memory>

class QFileDevice;

using EVP_PKEY = struct evp_pkey_st;

namespace kestrelune {

// Checks Ed25519 signatures of update archives against the build's public key. Any thread.
class UpdateSignatureVerifier {
public:
    // `publicKeyBase64`: the 32 raw key bytes in base64. Throws `UpdateError` (notConfigured when
    // empty, invalidPublicKey otherwise).
    explicit UpdateSignatureVerifier(const QByteArray &publicKeyBase64);

    // True only for a 64-byte signature of exactly these bytes.
    [[nodiscard]] bool verify(const QByteArray &data, const QByteArray &signature) const;
    // The same for the whole content of an open file, read through a mapping so that a large
    // archive is never copied into memory. False when the file cannot be mapped.
    [[nodiscard]] bool verify(QFileDevice &file, const QByteArray &signature) const;

private:
    struct KeyDeleter {
        void operator()(EVP_PKEY *key) const;
    };
    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace kestrelune
