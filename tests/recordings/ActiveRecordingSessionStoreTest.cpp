#include "recordings/ActiveRecordingSessionStore.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

ActiveRecordingSession session(const QString &id)
{
    ActiveRecordingSession made;
    made.localId = id;
    made.audioURL = QUrl::fromLocalFile(u"/tmp/"_s + id + u"/audio.m4a"_s);
    made.recordingType = 1;
    made.summaryStage = ActiveRecordingSummaryStage::recordingSaved;
    return made;
}

} // namespace

// Which writes publish, and what they leave in the table.
class ActiveRecordingSessionStoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ActiveRecordingSessionStore> m_store;
    QList<ActiveRecordingSessionStore::Sessions> m_published;
    Subscription m_subscription;

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<ActiveRecordingSessionStore>();
        m_store->insertSession(u"a"_s, session(u"a"_s));
        m_published.clear();
        m_subscription = m_store->subscribe([this](const auto &sessions) { m_published.append(sessions); });
        m_published.clear();
    }

    void updateOfUnknownIdPublishesNothing()
    {
        m_store->updateDuration(u"missing"_s, 10);
        m_store->setUploadCompleted(u"missing"_s, true);
        m_store->updateTranscript(u"missing"_s, u"text"_s);
        QVERIFY(m_published.isEmpty());
        QCOMPARE(m_store->sessions().keys(), QStringList { u"a"_s });
    }

    void everyUpdatePublishesOnceEvenWithoutChange()
    {
        m_store->updateDuration(u"a"_s, 1500);
        m_store->updateDuration(u"a"_s, 1500);
        m_store->updateSummaryStage(u"a"_s, std::nullopt);
        m_store->setMergedAudioAvailable(u"a"_s, true);
        QCOMPARE(m_published.size(), 4);
        ActiveRecordingSession expected = session(u"a"_s);
        expected.durationMs = 1500;
        expected.summaryStage = std::nullopt;
        expected.mergedAudioAvailable = true;
        QCOMPARE(m_published.last().value(u"a"_s), expected);
    }

    void replaceSessionIdMovesAndReplaces()
    {
        m_store->replaceSessionId(u"a"_s, u"a"_s);
        QVERIFY(m_published.isEmpty());

        m_store->replaceSessionId(u"missing"_s, u"b"_s);
        QCOMPARE(m_published.size(), 1);
        QCOMPARE(m_store->sessions().keys(), QStringList { u"a"_s });

        ActiveRecordingSession older = session(u"server"_s);
        older.durationMs = 99;
        m_store->insertSession(u"server"_s, older);
        m_published.clear();
        m_store->updateDuration(u"a"_s, 7);
        m_store->replaceSessionId(u"a"_s, u"server"_s);
        QCOMPARE(m_published.size(), 3);
        QCOMPARE(m_published.at(1).keys(), QStringList { u"server"_s });
        ActiveRecordingSession moved = session(u"a"_s);
        moved.durationMs = 7;
        moved.localId = u"server"_s;
        QCOMPARE(m_store->sessions(), (ActiveRecordingSessionStore::Sessions { { u"server"_s, moved } }));
    }

    void sessionsDifferInAnyField()
    {
        const ActiveRecordingSession base = session(u"a"_s);
        ActiveRecordingSession noStage = base;
        noStage.summaryStage = std::nullopt;
        QVERIFY(base != noStage);
        ActiveRecordingSession otherFlag = base;
        otherFlag.hasGeneratedSummary = true;
        QVERIFY(base != otherFlag);
        ActiveRecordingSession noParent = base;
        noParent.parentId = QString();
        QVERIFY(base != noParent);
        QCOMPARE(noStage, noStage);
    }

    void removalPublishesAlsoWithoutSession()
    {
        m_store->removeSession(u"missing"_s);
        m_store->removeSession(u"a"_s);
        QCOMPARE(m_published.size(), 2);
        QVERIFY(m_store->sessions().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(ActiveRecordingSessionStoreTest)
#include "ActiveRecordingSessionStoreTest.moc"
