#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A failure of the updater: its set-up, the feed, the download, the archive's signature or contents,
// or the install. Descriptions never carry a download address.
class UpdateError : public Error {
public:
    enum class Kind {
        // The build names no feed or no signing key.
        notConfigured,
        // The signing key is not a base64 Ed25519 public key.
        invalidPublicKey,
        // The feed or a download is not served over HTTPS (plain HTTP only to this machine).
        insecureAddress,
        // The feed could not be fetched.
        feedUnavailable,
        // The feed is not a readable update feed.
        invalidFeed,
        // The feed lists nothing newer than the running version.
        noUpdate,
        // A check is already running, or the updater has not been started.
        notReady,
        // The archive could not be fetched, or its size differs from the feed's.
        downloadFailed,
        // The archive does not carry a valid signature of the signing key.
        invalidSignature,
        // The archive could not be unpacked or does not hold an application.
        invalidArchive,
        // The archive holds the running version or an older one.
        downgrade,
        // The application files could not be replaced; the previous ones were put back.
        installFailed,
    };

    explicit UpdateError(Kind kind, QString detail = {});

    [[nodiscard]] Kind kind() const { return m_kind; }
    // What went wrong beneath, for the log; never an address.
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // What the user reads, in their words: the kind of failure, never the detail.
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const UpdateError &other) const { return m_kind == other.m_kind && m_detail == other.m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace kestrelune
