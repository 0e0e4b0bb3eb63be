/*
 * Seeds a fresh database with a fixed set of notes and compares two routes to the same answer. One
 * route fetches the candidates of a query, ranks the whole list and cuts it at the limit; the
 * other asks rankPage for the page directly. Comparing ids in order shows a difference in
 * membership as well as in sorting. A last test hands over a token cancelled beforehand and
 * expects an empty page.
 */
#include "notes/MacSearchRankingService.h"

#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The day is padded to two digits, so day 1 gives 2024-05-01 and the date strings keep one width.
RecordingDetail stored(const QString &id, const QString &title, const QString &transcript, int day)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = title;
    detail.transcript = transcript;
    detail.created_at = u"2024-05-%1T10:00:00.000Z"_s.arg(day, 2, 10, QLatin1Char('0'));
    return detail;
}

// first() needs a count within the list, so the limit is clamped: 40 asked of one match gives that
// one.
QStringList idsOf(const QList<RecordingDetail> &details, qsizetype limit)
{
    QStringList ids;
    for (const RecordingDetail &detail : details.first(std::min(limit, details.size()))) {
        ids.append(detail.id);
    }
    return ids;
}

} // namespace

// A page ranked from light rows against the real database file is exactly the start of the full
// ranking of every candidate, whatever mix of phrase, substring and cross-field matches it holds.
class MacSearchRankingPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_manager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        // The queue is taken from the manager below, after it has been initialised.
        m_manager->initialize();
        AppLogger::Options options;
        options.logsFolder = m_dir->filePath(u"Logs"_s);
        m_database = std::make_shared<RecordingsDBRepositoryImpl>(
            m_manager->databaseQueue(), nullptr, std::make_shared<AppLogger>(options));
        QList<RecordingDetail> notes {
            stored(u"title-phrase-old"_s, u"Budget review"_s, u"numbers"_s, 1),
            stored(u"transcript-phrase"_s, u"Monday"_s, u"The budget review went long."_s, 5),
            stored(u"substring-new"_s, u"Budgets"_s, u"reviewed twice"_s, 9),
            stored(u"words-apart"_s, u"Budget"_s, u"we will review it"_s, 7),
            stored(u"across-fields"_s, u"budget"_s, u"review"_s, 8),
            stored(u"comma-word"_s, u"Review, budget."_s, u"budget, review"_s, 6),
            stored(u"accented"_s, u"Caf\u00e9 plans"_s, u"cafe review"_s, 4),
        };
        // Twenty phrase matches, each newer than the seven notes above. With a limit of 5 the best
        // score and the newest dates give filler-29 to filler-25, leaving title-phrase-old, a
        // phrase match of day 1, off the page.
        for (int day = 10; day < 30; ++day) {
            notes.append(stored(u"filler-%1"_s.arg(day), u"Notes %1"_s.arg(day), u"budget review again"_s, day));
        }
        waitForTask(m_database->saveRecordings(notes));
    }

    // Released in reverse order of creation, so the repository and its manager are gone before the
    // folder with the database file is deleted.
    void cleanup()
    {
        m_database.reset();
        m_manager.reset();
        m_dir.reset();
    }

    void pageIsTheStartOfTheFullRanking_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("phrase fills the page") << u"budget review"_s << qsizetype(5);
        // A limit of 40 is above the 27 stored notes, so nothing is cut and the weaker matches are
        // compared too.
        QTest::newRow("phrases then substrings") << u"budget review"_s << qsizetype(40);
        QTest::newRow("prefix only") << u"budg"_s << qsizetype(40);
        QTest::newRow("prefix, small page") << u"rev"_s << qsizetype(3);
        QTest::newRow("single word") << u"Monday"_s << qsizetype(20);
        QTest::newRow("accent folding finds more than scores") << u"cafe"_s << qsizetype(20);
        QTest::newRow("no match") << u"lighthouse"_s << qsizetype(20);
    }

    void pageIsTheStartOfTheFullRanking()
    {
        QFETCH(QString, query);
        QFETCH(qsizetype, limit);
        const QList<RecordingDetail> candidates = waitForTask(m_database->searchRecordings(query));
        const QStringList expected = idsOf(MacSearchRankingService::rank(candidates, query), limit);
        QCOMPARE(waitForTask(MacSearchRankingService::rankPage(m_database, query, limit, {})), expected);
    }

    void cancelledRankingStopsEarly()
    {
        CancellationToken token;
        token.cancel();
        // Many stored notes hold this word, so an empty page can come from the cancellation and
        // not from a lack of matches.
        QVERIFY(waitForTask(MacSearchRankingService::rankPage(m_database, u"budget"_s, 20, token)).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_manager;
    std::shared_ptr<RecordingsDBRepository> m_database;
};

KESTRELUNE_TEST_CLASS(MacSearchRankingPageTest)
#include "MacSearchRankingPageTest.moc"
