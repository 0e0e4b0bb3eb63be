#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace kestrelune {

// A data-source name that cannot be used: not a URL with a public key and a project, or not https
// (plain http only to a loopback host).
class CrashReporterError : public Error {
public:
    explicit CrashReporterError(QString message);

    [[nodiscard]] QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

// Where a data-source name sends its reports and the key they are sent with.
struct CrashDataSource {
    QUrl envelopeURL;
    QString publicKey;

    // Throws CrashReporterError for an unusable name.
    [[nodiscard]] static CrashDataSource parse(const QString &dataSourceName);
};

// The crash-reporting client. A handler of the fatal signals writes a small report (signal, time,
// release, and each stack frame as its module's file name and offset: no paths, no memory, nothing
// the user typed) into the crashes folder, owner-only; the next start sends each report to the data
// source's envelope endpoint and removes it once the service took it. Without a data source nothing
// is sent and only the newest reports are kept. Main thread, apart from the handler.
class CrashReporter : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString crashesFolder;
        // Empty when none is configured.
        QString dataSourceName;
        // The application version the reports name.
        QString release;
        // Off: the client prints nothing of its own.
        bool debug = false;
        // The service may record the sender's address with a report; nothing else of the user is sent.
        bool sendDefaultPii = true;
        // Kept for the service's sampling; the client traces no operations of its own.
        double tracesSampleRate = 1.0;
    };

    // Reports beyond this many, oldest first, are removed unsent.
    static constexpr int keptReportCount = 10;
    static constexpr QLatin1StringView reportSuffix { ".crash" };

    explicit CrashReporter(Options options, QObject *parent = nullptr);

    // Installs the handler (once per process; later calls only change nothing) and sends what earlier
    // runs left behind. A bad data-source name is printed once and nothing is sent.
    void start();

    // Installs the handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT writing into the folder,
    // which is created owner-only. False when the folder cannot be had or the handler not installed.
    static bool installHandler(const QString &crashesFolder, const QString &release);

    // Sends every report in the folder; the number the service took. Each taken report is removed; a
    // refused one stays for the next start.
    QCoro::Task<int> sendPendingReports();

    // The event a report file describes, as the service's JSON; none when the file is no report.
    [[nodiscard]] static std::optional<QByteArray> eventForReport(
        const QByteArray &report, const QByteArray &eventId, bool sendDefaultPii);

private:
    void pruneReports() const;

    Options m_options;
    QNetworkAccessManager m_network;
};

} // namespace kestrelune
