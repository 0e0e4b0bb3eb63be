// Presigned upload of a 200 MB file to the loopback service fake through uploadToS3: throughput and
// the peak resident memory above the process's baseline (goal: under 40 MB, since the file is
// streamed from disk rather than read whole). The fake only counts and hashes the body.
#include "Samples.h"
#include "foundation/APIClient.h"
#include "loopback/FakeHttpService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 fileSize = 200LL * 1024 * 1024;
constexpr double goalMegabytes = 40.0;

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Sets the peak (VmHWM) back to the current resident size, so the peak measures the upload alone.
bool resetPeak()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

QByteArray writeTestFile(const QString &path)
{
    QByteArray block(qsizetype(1024) * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131) % 251);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        block[0] = static_cast<char>(written / block.size());
        if (file.write(block) != block.size()) {
            return {};
        }
        hash.addData(block);
    }
    return hash.result();
}

QCoro::Task<void> upload(
    APIClient &client, QString address, QString path, std::exception_ptr &failure, bool &done, QEventLoop &loop)
{
    try {
        co_await client.uploadToS3(address, path, u"audio/m4a"_s, false);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"recording.m4a"_s);
    const QByteArray expectedHash = writeTestFile(path);
    if (!folder.isValid() || expectedHash.isEmpty()) {
        std::fprintf(stderr, "cannot write the %lld-byte test file\n", static_cast<long long>(fileSize));
        return 1;
    }

    FakeHttpService service;
    service.route("PUT", u"/bucket/recording.m4a"_s).storeBodiesUpTo(qint64(64) * 1024).respond(HttpResponse::of(200));
    APIClient client(service.baseUrl().toString() + u"/api"_s, HTTPSession::create(SessionConfiguration::standard()),
        []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; });
    const QString address = service.url(u"/bucket/recording.m4a?X-Amz-Signature=bench"_s).toString();

    const bool peakReset = resetPeak();
    const qint64 baselineKilobytes = statusKilobytes("VmRSS");
    const qint64 peakBeforeKilobytes = statusKilobytes("VmHWM");

    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    const auto running = upload(client, address, path, failure, done, loop);
    if (!done) {
        loop.exec();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qint64 peakKilobytes = statusKilobytes("VmHWM");

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "upload failed: %s\n", error.what());
        }
        return 1;
    }
    const auto &received = service.requests().constLast();
    if (received.bodySize != fileSize || received.bodySha256 != expectedHash) {
        std::fprintf(stderr, "the service received %lld bytes that differ from the file\n",
            static_cast<long long>(received.bodySize));
        return 1;
    }

    const double megabytes = static_cast<double>(fileSize) / (1024.0 * 1024.0);
    const double aboveBaseline = static_cast<double>(peakKilobytes - baselineKilobytes) / 1024.0;
    std::printf("uploaded                 %.0f MB in %.2f s\n", megabytes, seconds);
    std::printf("throughput               %.1f MB/s\n", megabytes / seconds);
    std::printf("baseline resident        %.1f MB\n", static_cast<double>(baselineKilobytes) / 1024.0);
    std::printf("peak resident            %.1f MB%s\n", static_cast<double>(peakKilobytes) / 1024.0,
        peakReset ? "" : " (peak could not be reset; includes the set-up)");
    if (!peakReset) {
        std::printf("peak before the upload   %.1f MB\n", static_cast<double>(peakBeforeKilobytes) / 1024.0);
    }
    std::printf("peak above baseline      %.1f MB (goal: under %.0f MB) %s\n", aboveBaseline, goalMegabytes,
        aboveBaseline < goalMegabytes ? "met" : "MISSED");
    return bench::passesGoal(aboveBaseline < goalMegabytes) ? 0 : 2;
}
