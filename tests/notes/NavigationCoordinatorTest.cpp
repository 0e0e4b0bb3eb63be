/*
 * Checks how the coordinator's stack of note routes reacts to closing a note or opening its new
 * identity, and when two routes count as equal. The first test builds a path from local ids, runs
 * one operation, then compares the resulting ids and the number of change signals. The second
 * compares routes directly, without a coordinator.
 */
#include "notes/NavigationCoordinator.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// The time stamp is fixed, so two notes differ only in the id, service id and title passed in.
Recording routedNote(const QString &id, std::optional<QString> recordingId = std::nullopt, const QString &title = {})
{
    Recording recording(id, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    recording.recordingId = std::move(recordingId);
    recording.title = title;
    return recording;
}

// Lists local ids from the bottom of the path to the top, so the last entry is the note on screen.
QStringList idsOf(const QList<NavigationCoordinator::Route> &path)
{
    QStringList ids;
    for (const NavigationCoordinator::Route &route : path) {
        ids.append(route.recording.id);
    }
    return ids;
}

} // namespace

class NavigationCoordinatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only the note on top counts: by its id or its service id when closing, by its id alone when
    // opening its new identity.
    void followsOnlyTheNoteOnTop_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("after");
        const QStringList two { u"local-1"_s, u"local-2"_s };
        QTest::newRow("pop on empty path") << QStringList() << u"pop"_s << u"local-1"_s << QStringList();
        QTest::newRow("pop top by id") << two << u"pop"_s << u"local-2"_s << QStringList { u"local-1"_s };
        QTest::newRow("pop top by service id") << two << u"pop"_s << u"rec-2"_s << QStringList { u"local-1"_s };
        // The note is on the path but covered by local-2, so the path must stay as it is.
        QTest::newRow("pop below the top") << two << u"pop"_s << u"local-1"_s << two;
        QTest::newRow("push on empty path") << QStringList() << u"push"_s << u"local-1"_s << QStringList();
        // The new identity is added above local-2, which stays beneath it, so the path grows from
        // two entries to three.
        QTest::newRow("push over top by id")
            << two << u"push"_s << u"local-2"_s << QStringList { u"local-1"_s, u"local-2"_s, u"rec-2"_s };
        // Closing accepts "rec-2" for this same path, but pushing does not, so nothing changes.
        QTest::newRow("push by service id") << two << u"push"_s << u"rec-2"_s << two;
    }

    void followsOnlyTheNoteOnTop()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QStringList, after);
        NavigationCoordinator coordinator;
        for (const QString &local : before) {
            // Takes the part after the first dash, so "local-2" gets the service id "rec-2" that
            // the rows refer to.
            coordinator.pushNotes(routedNote(local, u"rec-"_s + local.section(u'-', 1)));
        }
        // Created after the path is built, so the signals from those pushes are not counted.
        QSignalSpy changes(&coordinator, &NavigationCoordinator::pathChanged);
        if (operation == u"pop") {
            coordinator.popNotesIfShowing(id);
        } else {
            coordinator.pushNotesIfShowing(id, routedNote(u"rec-2"_s, u"rec-2"_s));
        }
        QCOMPARE(idsOf(coordinator.path()), after);
        // An operation that changes nothing must stay silent, and one that changes the path must
        // signal exactly once.
        QCOMPARE(changes.size(), before == after ? 0 : 1);
    }

    // Service id and title differ between the two routes, yet they must be equal because the local
    // id matches. Their hashes must agree too, since Qt's hash containers require equal keys to
    // have equal hashes.
    void routesAreTheSamePlaceWhenTheirNotesShareAnId()
    {
        const NavigationCoordinator::Route first { routedNote(u"n1"_s, std::nullopt, u"Old title"_s) };
        const NavigationCoordinator::Route second { routedNote(u"n1"_s, u"rec-1"_s, u"New title"_s) };
        QCOMPARE(first, second);
        QCOMPARE(qHash(first), qHash(second));
        QVERIFY(!(first == NavigationCoordinator::Route { routedNote(u"n2"_s) }));
    }
};

KESTRELUNE_TEST_CLASS(NavigationCoordinatorTest)
#include "NavigationCoordinatorTest.moc"
