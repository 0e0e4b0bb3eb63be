/*
 * Checks which link the model copies when it is built without services, from the loaded note
 * alone. One data-driven test maps the published flag and slug to an access mode and a link, and a
 * second covers a note with no usable id. In both, the note must be loaded before copying, and the
 * clipboard is a local list filled by the model's callback.
 */
#include "notes/MacShareMenuViewModel.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The service id is padded with spaces on purpose: the tests expect "rec-1" both as the current id
// and in the link, so the model has to trim it.
Recording menuNote(bool published, std::optional<QString> slug)
{
    Recording recording(u"local-1"_s, QDateTime::currentDateTimeUtc());
    recording.recordingId = u" rec-1 "_s;
    recording.isProcessed = true;
    recording.isPublished = published;
    recording.publicSlug = std::move(slug);
    return recording;
}

} // namespace

// A row's link copy takes the note's confirmed access as it is: it never makes a note public.
class MacShareMenuViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copiesTheLinkOfTheConfirmedAccess_data()
    {
        QTest::addColumn<bool>("published");
        QTest::addColumn<std::optional<QString>>("slug");
        QTest::addColumn<MacShareMenuViewModel::AccessMode>("mode");
        QTest::addColumn<QString>("link");
        using Mode = MacShareMenuViewModel::AccessMode;
        QTest::newRow("private") << false << std::optional<QString>() << Mode::selectedUsers
                                 << u"https://app.example/notes/rec-1"_s;
        // A slug left from an earlier publication does not make the note public again.
        QTest::newRow("private with an old slug")
            << false << std::optional(u"old-slug"_s) << Mode::selectedUsers << u"https://app.example/notes/rec-1"_s;
        // The slash in the slug must be percent-encoded, so "a/b" becomes "a%2Fb" and stays one
        // path segment.
        QTest::newRow("public") << true << std::optional(u"a/b"_s) << Mode::everyone
                                << u"https://app.example/s/a%2Fb"_s;
        // A blank slug cannot form a public link, so the mode falls back to selected users despite
        // the published flag.
        QTest::newRow("published without a slug")
            << true << std::optional(u" "_s) << Mode::selectedUsers << u"https://app.example/notes/rec-1"_s;
    }

    void copiesTheLinkOfTheConfirmedAccess()
    {
        QFETCH(bool, published);
        QFETCH(std::optional<QString>, slug);
        QFETCH(MacShareMenuViewModel::AccessMode, mode);
        QFETCH(QString, link);
        QStringList clipboard;
        // The callback captures the list by reference; the list is declared first and therefore
        // outlives the model.
        MacShareMenuViewModel model(u"https://app.example"_s, [&](const QString &text) { clipboard.append(text); });
        waitForTask(model.loadPublicShareState(menuNote(published, slug)));
        QVERIFY(model.hasLoadedPublicShareState());
        QCOMPARE(model.currentRecordingId(), std::optional(u"rec-1"_s));
        QCOMPARE(model.currentAccessMode(), mode);
        QVERIFY(model.canCopyLink());
        QVERIFY(waitForTask(model.copyLink()));
        // Comparing the whole list checks that exactly one write took place.
        QCOMPARE(clipboard, QStringList { link });
        QCOMPARE(model.shareErrorMessage(), std::nullopt);
    }

    void aNoteWithoutAnIdCopiesNothing()
    {
        QStringList clipboard;
        MacShareMenuViewModel model(u"https://app.example"_s, [&](const QString &text) { clipboard.append(text); });
        // The blank text is the local id, and no service id is set, so nothing is left to build a
        // link from. Both ways of copying must return false, leave the clipboard untouched and
        // keep the message.
        Recording blank(u" "_s, QDateTime::currentDateTimeUtc());
        waitForTask(model.loadPublicShareState(blank));
        QVERIFY(!model.canCopyLink());
        QVERIFY(!waitForTask(model.copyLink()));
        QVERIFY(!model.copyNoteLink());
        QVERIFY(clipboard.isEmpty());
        QCOMPARE(model.shareErrorMessage(), std::optional(u"Recording ID not available"_s));
    }
};

KESTRELUNE_TEST_CLASS(MacShareMenuViewModelTest)
#include "MacShareMenuViewModelTest.moc"
