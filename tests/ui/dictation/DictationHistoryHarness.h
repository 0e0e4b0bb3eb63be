#pragma once

#include "dictation/DictationsRepository.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"

#include <QDateTime>
#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace kestrelune::test {

// A dictation history on a scripted service: `total` dictations with ids total..1, newest first,
// served 20 a page with the service's cursor, and real user defaults in a temporary folder.
class DictationHistoryHarness {
public:
    DictationHistoryHarness();
    ~DictationHistoryHarness();

    // Dictation n was made `spacing` before dictation n+1; the newest at `newest`.
    void serve(int total, const QDateTime &newest, std::chrono::minutes spacing = std::chrono::minutes(95));
    [[nodiscard]] Dictation dictation(int number) const;
    // Writes the newest `count` served dictations into the user-defaults copy.
    void cache(int count) const;
    // Writes totals into the user-defaults copy, as an earlier answer left them.
    void cacheStats(const DictationStats &stats) const;
    [[nodiscard]] std::shared_ptr<DictationsRepository> makeRepository() const;

    [[nodiscard]] FakeHttpService &api() const { return *m_api; }
    [[nodiscard]] Route &pages() const;
    // The pages route answers the served dictations again (as it does from the start).
    void answerPages() const;
    [[nodiscard]] Route &statsRoute() const;
    [[nodiscard]] QList<RecordedRequest> pageRequests() const;
    [[nodiscard]] QList<RecordedRequest> deleteRequests() const;

private:
    std::unique_ptr<FakeHttpService> m_api;
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    int m_total = 0;
    QDateTime m_newest;
    std::chrono::minutes m_spacing { 95 };
};

[[nodiscard]] QStringList idsOf(const QList<Dictation> &dictations);

} // namespace kestrelune::test
