#pragma once

#include "platform/Error.h"

#include <QString>

#include <exception>

namespace kestrelune {

// A transport failure of a realtime transcription connection: a domain, a code and a description, and
// for a connection that could not be opened, the platform's own words as the detail for the log.
// Neither ever carries the connection's address, whose query holds the proxy token.
class RealtimeSocketError : public Error {
public:
    enum class Kind {
        // No address could be formed ("InvalidURL", 400).
        invalidURL,
        // A JSON message was to be sent without a connection ("Soniox", -1).
        notConnected,
        // This side cancelled the connection.
        cancelled,
        // The opening handshake did not finish in time.
        timedOut,
        // A message exceeded the size a connection accepts; the connection was closed.
        messageTooLarge,
        // The connection could not be opened, broke, was closed by the server, or refused a send.
        failed,
    };

    static constexpr int cancelledCode = -999;
    static constexpr int timedOutCode = -1001;

    [[nodiscard]] static RealtimeSocketError invalidURL();
    [[nodiscard]] static RealtimeSocketError notConnected();
    [[nodiscard]] static RealtimeSocketError cancelled();
    [[nodiscard]] static RealtimeSocketError timedOut();
    // `limitBytes` is the largest message the connection accepts.
    [[nodiscard]] static RealtimeSocketError messageTooLarge(qint64 limitBytes);
    // `description` and `detail` must already be free of secrets (see redactConnectionSecrets).
    [[nodiscard]] static RealtimeSocketError failed(int code, const QString &description, const QString &detail = {});

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString errorDescription() const override { return m_description; }
    // What the platform said of the failure, for the log; empty when it said nothing.
    [[nodiscard]] QString detail() const { return m_detail; }

    bool operator==(const RealtimeSocketError &other) const
    {
        return m_kind == other.m_kind && m_domain == other.m_domain && m_code == other.m_code
            && m_description == other.m_description && m_detail == other.m_detail;
    }

private:
    RealtimeSocketError(Kind kind, QString domain, int code, QString description, QString detail = {});

    Kind m_kind;
    QString m_domain;
    int m_code;
    QString m_description;
    QString m_detail;
};

// The text with every trace of the secret removed: the secret itself (raw and percent-encoded) and
// the query of every address in it. The platform's socket errors quote the address they failed on.
[[nodiscard]] QString redactConnectionSecrets(const QString &text, const QString &secret);

// Whether the failure means a cancellation: of the awaiting task, or of the connection by this side.
[[nodiscard]] bool isCancellation(const std::exception_ptr &failure);

} // namespace kestrelune
