/*
 * Records a crash as a small text file from inside a signal handler and, on a later start, turns
 * such files into JSON events and posts them. installHandler fills the static state that the
 * handler reads, so it has to succeed before a crash can leave a report. start prunes the folder
 * before it sends, so the sending coroutine lists only what pruning left. The two halves meet only
 * in the file: the keys and the frame layout that writeReport puts down must match what
 * eventForReport looks for.
 */
#include "platform/crash/CrashReporter.h"

#include "platform/files/OwnerOnlyFiles.h"
#include "platform/network/BoundedReplyBody.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <QCoroNetworkReply>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// SIGABRT is among them so that abort(), and with it an uncaught C++ exception, leaves a report
// too.
constexpr std::array fatalSignals { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
// A deeper stack loses its outermost frames, those nearest to the thread's start.
constexpr int maximumFrames = 64;
// The data source answers a report with its id; a longer answer is broken.
constexpr qint64 reportAnswerLimit = 64 * 1024;
constexpr std::size_t pathCapacity = 4096;
constexpr std::size_t releaseCapacity = 256;
constexpr std::size_t alternateStackSize = std::size_t { 64 } * 1024;

// Everything the handler needs, prepared before any crash: it may only call what is safe in a
// signal handler, so nothing is allocated or formatted by the library there.
struct HandlerState {
    // The folder is copied in without a terminator; the zeros the array starts with supply it.
    std::array<char, pathCapacity> folder {};
    std::array<char, releaseCapacity> release {};
    // Set after the last signal is hooked; until then a call of installHandler goes through all
    // its steps.
    bool installed = false;
};
// Static because a signal handler is passed the signal's number and nothing of the reporter.
HandlerState handlerState;

// Appends text to a fixed buffer; the buffer stays terminated and silently cuts what does not fit.
class FixedText {
public:
    void append(const char *text)
    {
        // The + 1 keeps the last byte of the buffer free for the terminator.
        while (*text != '\0' && m_length + 1 < m_buffer.size()) {
            m_buffer[m_length++] = *text++;
        }
        m_buffer[m_length] = '\0';
    }
    // Takes the digits lowest first and then turns them round: 26 in base 16 gives "a", "1" and
    // ends as "1a". The loop runs at least once, so that 0 becomes "0" and not an empty text. The
    // base may be at most 16, the number of digit characters.
    void appendNumber(unsigned long long value, unsigned base)
    {
        std::array<char, 32> digits {};
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < digits.size());
        // One longer than the digits, so a zero is left to end the text.
        std::array<char, 33> text {};
        for (std::size_t i = 0; i < count; ++i) {
            text[i] = digits[count - 1 - i];
        }
        append(text.data());
    }
    [[nodiscard]] const char *data() const { return m_buffer.data(); }
    [[nodiscard]] std::size_t length() const { return m_length; }

private:
    // Larger than any folder installHandler accepts together with the file name, so a report's
    // path is not cut.
    std::array<char, pathCapacity + 64> m_buffer {};
    std::size_t m_length = 0;
};

void writeAll(int descriptor, const FixedText &text)
{
    std::size_t written = 0;
    // A write may take only part of the text, so each round goes on where the last one stopped. On
    // an error the rest is dropped: the handler has nowhere to report it.
    while (written < text.length()) {
        const ssize_t result = ::write(descriptor, text.data() + written, text.length() - written);
        if (result <= 0) {
            return;
        }
        written += std::size_t(result);
    }
}

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Runs inside the signal handler. The time comes first in the file name, as in
// crash-1700000000-4242.crash, so that sorting by name sorts by age, which pruneReports relies on.
void writeReport(int signalNumber)
{
    const auto now = static_cast<unsigned long long>(std::time(nullptr));
    FixedText path;
    path.append(handlerState.folder.data());
    path.append("/crash-");
    path.appendNumber(now, 10);
    path.append("-");
    path.appendNumber(static_cast<unsigned long long>(::getpid()), 10);
    path.append(".crash");
    // O_EXCL leaves an existing file of that name untouched and gives up this report instead; the
    // mode lets only the owner read it.
    const int descriptor = ::open(path.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return;
    }
    FixedText header;
    header.append("signal=");
    header.appendNumber(static_cast<unsigned long long>(signalNumber), 10);
    header.append("\ntime=");
    header.appendNumber(now, 10);
    header.append("\nrelease=");
    header.append(handlerState.release.data());
    header.append("\n");
    // Written before the stack is walked: should the walk itself crash, the file already holds the
    // signal line, without which eventForReport yields no event.
    writeAll(descriptor, header);

    std::array<void *, maximumFrames> frames {};
    // The walk starts here, so the first frames belong to the handler and those of the crashed
    // code follow.
    const int count = ::backtrace(frames.data(), maximumFrames);
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<unsigned long long>(frames[std::size_t(i)]);
        FixedText line;
        line.append("frame=");
        Dl_info info {};
        if (::dladdr(frames[std::size_t(i)], &info) != 0 && info.dli_fname != nullptr) {
            // The module's file name only: its folder may name the user.
            line.append(baseName(info.dli_fname));
            line.append(" 0x");
            // Counted from where the module was loaded, which can differ from run to run: address
            // 0x7f0000001a2b in a module loaded at 0x7f0000000000 is written as 0x1a2b.
            line.appendNumber(address - reinterpret_cast<unsigned long long>(info.dli_fbase), 16);
        } else {
            // The question mark stands in the module's place, so the line still has the two parts
            // eventForReport requires.
            line.append("? 0x");
            line.appendNumber(address, 16);
        }
        line.append("\n");
        writeAll(descriptor, line);
    }
    ::close(descriptor);
}

void handleFatalSignal(int signalNumber)
{
    // A second fatal signal that comes while the report is being written skips the writing and
    // goes straight to the default action, so a crash in writeReport does not start it again.
    static volatile std::sig_atomic_t handling = 0;
    if (handling == 0) {
        handling = 1;
        writeReport(signalNumber);
    }
    // The default action ends the process as the crash would have, with its exit status.
    struct sigaction action { };
    // The signal is blocked while its handler runs, so the one raised below stays pending and
    // takes the default action once the handler returns.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
        return u"SIGSEGV"_s;
    case SIGBUS:
        return u"SIGBUS"_s;
    case SIGILL:
        return u"SIGILL"_s;
    case SIGFPE:
        return u"SIGFPE"_s;
    case SIGABRT:
        return u"SIGABRT"_s;
    default:
        // A number without a case keeps its digits: 31 becomes "SIG31".
        return u"SIG"_s + QString::number(signalNumber);
    }
}

QString signalDescription(int signalNumber)
{
    const char *text = ::strsignal(signalNumber);
    return text ? QString::fromLocal8Bit(text) : signalName(signalNumber);
}

} // namespace

CrashReporterError::CrashReporterError(QString message)
    : m_message(std::move(message))
{
}

CrashDataSource CrashDataSource::parse(const QString &dataSourceName)
{
    const QUrl url(dataSourceName, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The public key travels as the URL's user name, so a URL without one is refused here.
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()) {
        throw CrashReporterError(u"The crash-reporting address is not a valid data-source name."_s);
    }
    // Over plain http the key and the report would cross the network readable; to a loopback host
    // they stay on the machine.
    if (scheme != u"https" && !(scheme == u"http" && isLoopbackHost(url.host()))) {
        throw CrashReporterError(u"Crash reports are only sent over https."_s);
    }
    QString path = url.path();
    const qsizetype slash = path.lastIndexOf(u'/');
    // The project is what follows the last slash, so a path that ends in a slash names none and is
    // refused below.
    const QString project = path.mid(slash + 1);
    if (slash < 0 || project.isEmpty()) {
        throw CrashReporterError(u"The crash-reporting address names no project."_s);
    }
    CrashDataSource source;
    source.publicKey = url.userName();
    QUrl endpoint;
    endpoint.setScheme(scheme);
    endpoint.setHost(url.host());
    // A URL without a port gives -1, which setPort takes as none, leaving the scheme's default.
    endpoint.setPort(url.port());
    // What stands before the project is kept as a prefix: "/base/42" becomes
    // "/base/api/42/envelope/", and "/42" becomes "/api/42/envelope/".
    endpoint.setPath(path.left(slash) + u"/api/"_s + project + u"/envelope/"_s);
    source.envelopeURL = endpoint;
    return source;
}

CrashReporter::CrashReporter(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

bool CrashReporter::installHandler(const QString &crashesFolder, const QString &release)
{
    if (handlerState.installed) {
        return true;
    }
    const QByteArray folder = QFile::encodeName(crashesFolder);
    const QByteArray releaseText = release.toUtf8();
    // The 64 bytes are room for the file name writeReport adds: 54 at most, with two numbers of 20
    // digits. The size is that of the encoded bytes, not of the QString's characters.
    if (folder.size() + 64 >= qsizetype(pathCapacity) || !ownerOnly::makeFolder(crashesFolder)) {
        return false;
    }
    std::memcpy(handlerState.folder.data(), folder.constData(), std::size_t(folder.size()));
    // Copies at most 255 bytes, so the array's last zero survives and a longer release is cut.
    std::strncpy(handlerState.release.data(), releaseText.constData(), releaseCapacity - 1);
    // The first call loads the unwinder, which a handler must not have to do.
    std::array<void *, 2> warmUp {};
    static_cast<void>(::backtrace(warmUp.data(), int(warmUp.size())));
    // A stack of its own, so that a crash by stack overflow still writes its report.
    static const auto alternateStack = std::make_unique<char[]>(alternateStackSize);
    // The buffer is static because the system goes on using it after this function returns.
    stack_t stack {};
    stack.ss_sp = alternateStack.get();
    stack.ss_size = alternateStackSize;
    ::sigaltstack(&stack, nullptr);
    for (const int signalNumber : fatalSignals) {
        struct sigaction action { };
        action.sa_handler = handleFatalSignal;
        sigemptyset(&action.sa_mask);
        // Without this flag the handler would run on the stack that may just have overflowed.
        action.sa_flags = SA_ONSTACK;
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            return false;
        }
    }
    handlerState.installed = true;
    return true;
}

void CrashReporter::start()
{
    // A failure here does not end the start: reports from earlier runs are still pruned and sent.
    if (!installHandler(m_options.crashesFolder, m_options.release)) {
        std::fputs("The crash reporter could not be started.\n", stderr);
    }
    // Comes before the check for a data source, so the folder stays bounded even where nothing is
    // ever sent.
    pruneReports();
    if (m_options.dataSourceName.isEmpty()) {
        return;
    }
    // The coroutine runs at once up to its first wait and goes on from the event loop, so start
    // does not wait for the network.
    auto sending = sendPendingReports();
    QCoro::connect(std::move(sending), this, [](int) {});
}

QCoro::Task<int> CrashReporter::sendPendingReports()
{
    CrashDataSource source;
    try {
        source = CrashDataSource::parse(m_options.dataSourceName);
    } catch (const CrashReporterError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.errorDescription()));
        co_return 0;
    }
    // Sorted by name, so older reports go first, one at a time; symbolic links are passed over.
    const QFileInfoList reports
        = QDir(m_options.crashesFolder)
              .entryInfoList({ u"*"_s + reportSuffix }, QDir::Files | QDir::NoSymLinks, QDir::Name);
    int sent = 0;
    for (const QFileInfo &report : reports) {
        QFile file(report.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // Goes into both the envelope's header and the event, which have to agree. A report that
        // stays in the folder gets a new one at its next attempt.
        const QByteArray eventId = QUuid::createUuid().toByteArray(QUuid::Id128);
        const std::optional<QByteArray> event = eventForReport(file.readAll(), eventId, m_options.sendDefaultPii);
        file.close();
        if (!event) {
            // A file without a readable signal line would fail the same way at each start, so it
            // is removed.
            QFile::remove(report.filePath());
            continue;
        }
        // Three lines: the envelope's header, the item's header and the event. Compact JSON
        // contains no line breaks, so each part keeps to its line; the length counts the event's
        // bytes without the newline after it.
        const QByteArray envelope
            = QJsonDocument(
                  QJsonObject { { u"event_id"_s, QString::fromLatin1(eventId) }, { u"dsn"_s, m_options.dataSourceName },
                      { u"sent_at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) } })
                  .toJson(QJsonDocument::Compact)
            + '\n'
            + QJsonDocument(QJsonObject { { u"type"_s, u"event"_s }, { u"length"_s, event->size() } })
                  .toJson(QJsonDocument::Compact)
            + '\n' + *event + '\n';
        QNetworkRequest request(source.envelopeURL);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
        request.setRawHeader("X-Sentry-Auth",
            "Sentry sentry_version=7, sentry_client=kestrelune/" + m_options.release.toUtf8()
                + ", sentry_key=" + source.publicKey.toUtf8());
        request.setTransferTimeout(30'000);
        // The reporter may be destroyed while the request is awaited. After the wait no member may
        // be touched until this pointer has been checked; the count is a local of the coroutine
        // and can still be returned.
        const QPointer<CrashReporter> self(this);
        QNetworkReply *posted = m_network.post(request, envelope);
        // Only the status counts: an answer past a few bytes is broken, and is left unread.
        const BoundedReplyBody answer(posted, reportAnswerLimit);
        const OwnedReply reply(co_await posted);
        if (!self) {
            co_return sent;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An answer over the limit still counts as one, so its status decides; otherwise a report
        // the service had taken would be sent again at the next start.
        const bool answered = reply->error() == QNetworkReply::NoError || answer.exceededLimit();
        if (answered && status >= 200 && status < 300) {
            QFile::remove(report.filePath());
            ++sent;
        }
    }
    co_return sent;
}

std::optional<QByteArray> CrashReporter::eventForReport(
    const QByteArray &report, const QByteArray &eventId, bool sendDefaultPii)
{
    std::optional<int> signalNumber;
    qint64 time = 0;
    QString release;
    QJsonArray frames;
    for (const QByteArray &line : report.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Skips lines without a key, among them the empty piece after the last newline. Only the
        // first equals sign divides, so a value may contain more of them.
        if (equals <= 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "signal") {
            bool ok = false;
            const int number = value.toInt(&ok);
            if (ok) {
                signalNumber = number;
            }
        } else if (key == "time") {
            time = value.toLongLong();
        } else if (key == "release") {
            release = QString::fromUtf8(value);
        } else if (key == "frame") {
            const QList<QByteArray> parts = value.split(' ');
            // A frame is a module and an offset, as in "libfoo.so 0x1a2b"; a line cut off before
            // the space is dropped and the others are kept.
            if (parts.size() == 2) {
                frames.append(QJsonObject { { u"package"_s, QString::fromUtf8(parts[0]) },
                    { u"instruction_addr"_s, QString::fromLatin1(parts[1]) } });
            }
        }
    }
    if (!signalNumber) {
        return std::nullopt;
    }
    // The service lists the innermost frame last.
    QJsonArray innermostLast;
    // The report begins with the innermost frame, so frames a, b, c are passed on as c, b, a.
    for (qsizetype i = frames.size() - 1; i >= 0; --i) {
        innermostLast.append(frames.at(i));
    }
    QJsonObject event {
        { u"event_id"_s, QString::fromLatin1(eventId) },
        { u"timestamp"_s, time },
        { u"platform"_s, u"native"_s },
        { u"level"_s, u"fatal"_s },
        { u"release"_s, release },
        { u"contexts"_s, QJsonObject { { u"os"_s, QJsonObject { { u"name"_s, u"Linux"_s } } } } },
        { u"exception"_s,
            QJsonObject { { u"values"_s,
                QJsonArray { QJsonObject {
                    { u"type"_s, signalName(*signalNumber) },
                    { u"value"_s, signalDescription(*signalNumber) },
                    { u"mechanism"_s,
                        QJsonObject { { u"type"_s, u"signalhandler"_s }, { u"handled"_s, false },
                            { u"meta"_s,
                                QJsonObject { { u"signal"_s,
                                    QJsonObject { { u"number"_s, *signalNumber },
                                        { u"name"_s, signalName(*signalNumber) } } } } } } },
                    { u"stacktrace"_s, QJsonObject { { u"frames"_s, innermostLast } } },
                } } } } },
    };
    if (sendDefaultPii) {
        // The client does not work out its own address; this marker asks the service to fill in
        // the one the request came from.
        event.insert(u"user"_s, QJsonObject { { u"ip_address"_s, u"{{auto}}"_s } });
    }
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

void CrashReporter::pruneReports() const
{
    const QFileInfoList reports
        = QDir(m_options.crashesFolder)
              .entryInfoList({ u"*"_s + reportSuffix }, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    // The list runs from newest to oldest, so the first ten stay: of 13 reports, those at 10, 11
    // and 12 are removed.
    for (qsizetype i = keptReportCount; i < reports.size(); ++i) {
        QFile::remove(reports[i].filePath());
    }
}

} // namespace kestrelune
