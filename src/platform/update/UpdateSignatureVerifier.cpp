/*
 * Holds one Ed25519 public key and answers whether a signature fits given bytes. The constructor
 * decodes and loads the key or throws, so a constructed verifier has a key to work with. Both
 * verify overloads end in the same one-shot OpenSSL call, the file one after mapping the file, and
 * each call uses a context of its own.
 */
#include "platform/update/UpdateSignatureVerifier.h"

#include "platform/CryptoLibrary.h"
#include "platform/update/UpdateError.h"

#include <QFileDevice>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr qsizetype publicKeySize = 32;
constexpr qsizetype signatureSize = 64;

} // namespace

void UpdateSignatureVerifier::KeyDeleter::operator()(EVP_PKEY *key) const
{
    crypto::EVP_PKEY_free(key);
}

UpdateSignatureVerifier::UpdateSignatureVerifier(const QByteArray &publicKeyBase64)
{
    const QByteArray trimmed = publicKeyBase64.trimmed();
    if (trimmed.isEmpty()) {
        throw UpdateError(UpdateError::Kind::notConfigured, u"no signing key"_s);
    }
    // Without the abort option the decoder skips stray characters, and a damaged key would show
    // only by its length, if at all.
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != publicKeySize) {
        throw UpdateError(UpdateError::Kind::invalidPublicKey);
    }
    // This has to come before the first OpenSSL call, since those functions are usable only once
    // the library is loaded.
    if (!crypto::library().isLoaded()) {
        throw UpdateError(UpdateError::Kind::notConfigured, crypto::library().errorString());
    }
    EVP_PKEY *key = crypto::EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(decoded.decoded.constData()), publicKeySize);
    if (key == nullptr) {
        throw UpdateError(UpdateError::Kind::invalidPublicKey);
    }
    m_key = std::shared_ptr<EVP_PKEY>(key, KeyDeleter {});
}

bool UpdateSignatureVerifier::verify(const QByteArray &data, const QByteArray &signature) const
{
    if (signature.size() != signatureSize) {
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(crypto::EVP_MD_CTX_free)> context(
        crypto::EVP_MD_CTX_new(), crypto::EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null type, and needs the whole message in one
    // call.
    if (!context || crypto::EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1) {
        return false;
    }
    // Only 1 means a match; a mismatch gives 0 and other errors can give negative values.
    return crypto::EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               static_cast<size_t>(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
               static_cast<size_t>(data.size()))
        == 1;
}

bool UpdateSignatureVerifier::verify(QFileDevice &file, const QByteArray &signature) const
{
    const qint64 size = file.size();
    // A mapping of length zero fails, so an empty file is checked as empty data.
    if (size == 0) {
        return verify(QByteArray(), signature);
    }
    uchar *mapped = file.map(0, size);
    if (mapped == nullptr) {
        return false;
    }
    // fromRawData wraps the mapping without copying it, so the unmap has to wait for the result.
    const bool verified = verify(
        QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), static_cast<qsizetype>(size)), signature);
    file.unmap(mapped);
    return verified;
}

} // namespace kestrelune
