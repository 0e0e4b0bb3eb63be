/*
 * Drives the team settings state through creating a team, inviting, renaming, changing the logo
 * and searching, and checks both the requests sent and the team the signed-in user ends up with.
 * TeamRig joins the state to the real repository, service and client, while the HTTP answers are
 * set per route by the tests. A typical test sets its routes, calls the state, waits for the
 * matching "ended" signal and then reads the recorded requests and the current user. Renames wait
 * on the manual clock, which moves only when a test advances it, while QTest waits run in real
 * time and let pending events through. The address and name rules are tested directly, without the
 * rig.
 */
#include "ui/settings/team/SettingsTeamState.h"
#include "TeamOwner.h"
#include "accounts/AuthViewModel.h"
#include "foundation/AppInfo.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "settings/team/SettingsTeamRules.h"
#include "support/AccountsTestHarness.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The slash in the ulid makes the tests notice when it is not escaped: in a path it has to appear
// as 01ENGINE%2FX, or it would split into two segments. Member 8 has no name, so its display name
// has to be made from the e-mail address.
Team engine(qint64 ownerId = 7)
{
    Team team;
    team.ulid = u"01ENGINE/X"_s;
    team.name = u"Engine"_s;
    team.userId = ownerId;
    team.members = QList<TeamMember> { TeamMember { 7, u"Ada Lovelace"_s, u"ada@example.com"_s, std::nullopt },
        TeamMember { 8, std::nullopt, u"charles.babbage@example.com"_s, std::nullopt } };
    team.pendingInvites = QList<TeamInvite> { TeamInvite { 1, u"01INV"_s, u"mary.somerville@example.com"_s } };
    return team;
}

// Without lists, the keys for members and invites are missing altogether, which differs from
// sending them empty. Tests use this to check that lists absent from an answer do not wipe those
// already known.
QJsonObject teamJSON(const QString &ulid, const QString &name, bool withLists = true)
{
    QJsonObject team { { u"ulid"_s, ulid }, { u"name"_s, name }, { u"user_id"_s, 7 } };
    if (withLists) {
        team.insert(u"members"_s,
            QJsonArray { QJsonObject {
                { u"id"_s, 7 }, { u"name"_s, u"Ada Lovelace"_s }, { u"email"_s, u"ada@example.com"_s } } });
        team.insert(u"pending_invites"_s, QJsonArray());
    }
    return team;
}

// The team state over the real settings service and REST client, a signed-in user and a hand-moved
// clock; the logo conversion is the real one.
class TeamRig {
public:
    // Sets the answers needed for a successful creation, signs the user in and builds the state
    // last, from parts that already exist. A test can set a route again afterwards to get another
    // answer.
    explicit TeamRig(const User &user)
    {
        // Sends back the name found in the request, so the created team carries whatever name the
        // state submitted.
        auth.service.route("POST", u"/api/team/new"_s).respondWith([](const RecordedRequest &request) {
            return HttpResponse::json(QJsonObject { { u"message"_s, u"Created"_s },
                { u"team"_s, teamJSON(u"01NEW"_s, request.jsonBody().object().value(u"name"_s).toString()) } });
        });
        // This answer holds only a message and no team, so the team known from the creation has to
        // stay in use.
        auth.service.route("POST", u"/api/team/invite-members"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"Invited"_s } }));
        // The view model must exist before the state, which receives it as a plain pointer.
        authViewModel = auth.makeViewModel();
        authViewModel->setCurrentUser(user);
        repository = std::make_shared<SettingsRepository>(std::make_shared<SettingsService>(
            auth.apiClient, AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString())));
        SettingsTeamState::Dependencies dependencies;
        dependencies.user = user;
        dependencies.authViewModel = authViewModel.get();
        dependencies.settingsRepository = repository;
        dependencies.clock = clock;
        // Stands in for the file dialog: it notes the title and returns the path set by the test.
        // The path is read at the time of the call, so it can be set after the rig is built. The
        // captured pointer ties the rig to its place in memory, so it must not be moved.
        dependencies.chooseImageFile = [this](QWidget *, const QString &title) {
            chooserTitles.append(title);
            return chosenFile;
        };
        dependencies.webAppURL = u"https://app.kestrelune.app"_s;
        state = std::make_unique<SettingsTeamState>(std::move(dependencies));
    }

    // Lists the team requests in the order they were received, as "METHOD path". Other requests
    // are left out. The raw path is used so that escapes such as %2F stay visible.
    [[nodiscard]] QStringList teamRequests() const
    {
        QStringList lines;
        for (const RecordedRequest &request : auth.service.requests()) {
            if (request.path.startsWith(u"/api/team"_s)) {
                lines.append(QString::fromLatin1(request.method) + u' ' + QString::fromLatin1(request.rawPath));
            }
        }
        return lines;
    }

    // Writes a PNG, so an upload with the type image/jpeg shows that the picture was converted on
    // the way.
    QString writePicture(const QString &name)
    {
        QImage picture(QSize(64, 64), QImage::Format_RGB32);
        picture.fill(QColor(0x4c, 0x7a, 0xd0));
        const QString path = auth.folder.filePath(name);
        picture.save(path, "PNG");
        return path;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // state goes before the view model it points to and before the harness that answers its
    // requests.
    AuthHarness auth;
    std::unique_ptr<AuthViewModel> authViewModel;
    std::shared_ptr<SettingsRepository> repository;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Empty until a test sets it, and the chooser then returns no file.
    std::optional<QString> chosenFile;
    QStringList chooserTitles;
    std::unique_ptr<SettingsTeamState> state;
};

} // namespace

// Tests that need the state build their own rig, so routes, clock and recorded requests do not
// carry over between them.
class SettingsTeamStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Create, then invite, then upload the logo to the new team, one after the other.
    void createsInvitesAndUploadsInOrder()
    {
        TeamRig rig(ada());
        // The logo answer leaves out the lists on purpose; the merge is checked further down.
        QJsonObject withLogo = teamJSON(u"01NEW"_s, u"Ada's team"_s, false);
        withLogo.insert(u"icon"_s, u"https://cdn.example.com/logo.jpg"_s);
        rig.auth.service.route("POST", u"/api/team/01NEW/icon"_s).respond(HttpResponse::json(withLogo));
        rig.state->setTeamInviteEmails({ u"charles@example.com"_s });
        rig.state->setTeamInviteText(u"Mary@Example.com, charles@EXAMPLE.com\nbad"_s);
        rig.state->continueTeamCreation();
        QVERIFY(rig.state->showTeamNameSheet());
        // No name was typed, so the suggested one is built from the user's name.
        QCOMPARE(rig.state->teamNameText(), u"Ada's team"_s);
        QCOMPARE(rig.state->teamInviteEmails(), (QStringList { u"charles@example.com"_s, u"mary@example.com"_s }));
        QVERIFY(rig.state->teamInviteText().isEmpty());
        rig.state->setNewTeamLogo(rig.writePicture(u"logo.png"_s));
        // The picture is converted in the background, so the test submits only once the data is
        // there.
        QTRY_VERIFY(rig.state->pendingTeamLogoData().has_value());

        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamCreationEnded);
        rig.state->submitTeamCreation();
        // The second call comes while the first is still running and must do nothing. The request
        // list below would otherwise show a second creation.
        rig.state->submitTeamCreation();
        QTRY_COMPARE(ended.size(), 1);

        QCOMPARE(rig.teamRequests(),
            (QStringList {
                u"POST /api/team/new"_s, u"POST /api/team/invite-members"_s, u"POST /api/team/01NEW/icon"_s }));
        QCOMPARE(rig.auth.requestsTo(u"/api/team/invite-members"_s).first().jsonBody().object(),
            (QJsonObject { { u"emails"_s, QJsonArray { u"charles@example.com"_s, u"mary@example.com"_s } } }));
        const RecordedRequest upload = rig.auth.requestsTo(u"/api/team/01NEW/icon"_s).first();
        // The body is multipart, so the file name and type are looked up in the raw bytes. Only
        // the start of the name is compared.
        QVERIFY(upload.body.contains("filename=\"team_"));
        QVERIFY(upload.body.contains("Content-Type: image/jpeg"));
        const Team team = *rig.authViewModel->currentUser()->team;
        QCOMPARE(team.ulid, u"01NEW"_s);
        QCOMPARE(team.icon, std::optional<QString>(u"https://cdn.example.com/logo.jpg"_s));
        // The upload's answer left the lists out: those of the invited team stay.
        QCOMPARE(team.members->size(), 1);
        // Success closes the sheet and clears the addresses and the logo, so the next creation
        // does not start with old input.
        QVERIFY(!rig.state->showTeamNameSheet());
        QVERIFY(!rig.state->isCreatingTeam());
        QVERIFY(rig.state->teamInviteEmails().isEmpty());
        QVERIFY(!rig.state->pendingTeamLogoData());
    }

    // A failure after the team exists keeps that team; the retry finishes it instead of making another.
    void retryAfterAFailedInviteCreatesNoSecondTeam()
    {
        TeamRig rig(ada());
        // Replaces the rig's answer for this route: the first call fails with status 500 and the
        // second succeeds.
        rig.auth.service.route("POST", u"/api/team/invite-members"_s)
            .respondInSequence({ HttpResponse::json(QJsonObject { { u"message"_s, u"Mail is down"_s } }, 500),
                HttpResponse::json(QJsonObject { { u"message"_s, u"Invited"_s } }) });
        rig.state->setTeamInviteEmails({ u"charles@example.com"_s });
        rig.state->continueTeamCreation();
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamCreationEnded);

        rig.state->submitTeamCreation();
        // The signal also comes after a failure, so it marks the end of an attempt and says
        // nothing about its success.
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(!rig.state->teamErrorMessage().isEmpty());
        QVERIFY(rig.state->showTeamNameSheet());
        QVERIFY(!rig.state->isCreatingTeam());
        // The team is stored with the user as soon as it is created, before the invites succeed.
        // The retry depends on that step not being lost.
        QCOMPARE(rig.authViewModel->currentUser()->team->ulid, u"01NEW"_s);

        rig.state->submitTeamCreation();
        QTRY_COMPARE(ended.size(), 2);
        // One creation and two invite calls: the second submit goes straight to the step that
        // failed.
        QCOMPARE(rig.teamRequests(),
            (QStringList {
                u"POST /api/team/new"_s, u"POST /api/team/invite-members"_s, u"POST /api/team/invite-members"_s }));
        QVERIFY(rig.state->teamErrorMessage().isEmpty());
        QVERIFY(!rig.state->showTeamNameSheet());
    }

    void refusesIncompleteCreation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QString>("message");
        // Both the name and the addresses are missing here, and the message is about the name, so
        // the name is checked first.
        QTest::newRow("blank name and no address") << u"  "_s << QStringList() << u"Please enter a team name."_s;
        // The final part "c1" holds a digit, so the only address given is invalid and the list
        // counts as empty.
        QTest::newRow("no valid address")
            << u"Engine"_s << QStringList { u"ada@x.c1"_s } << u"Please enter at least one valid email address."_s;
    }

    void refusesIncompleteCreation()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, emails);
        QFETCH(QString, message);
        TeamRig rig(ada());
        rig.state->setTeamNameText(name);
        rig.state->setTeamInviteEmails(emails);
        rig.state->submitTeamCreation();
        QCOMPARE(rig.state->teamErrorMessage(), message);
        QVERIFY(!rig.state->isCreatingTeam());
        // Runs the event loop for a moment, so a request started by mistake would be recorded
        // before the list is checked.
        QTest::qWait(30);
        QVERIFY(rig.teamRequests().isEmpty());
    }

    void normalisesInviteAddresses_data()
    {
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("comma and line feed")
            << QStringList() << u"a@example.com, b@example.com\nc@example.com"_s
            << QStringList { u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s };
        // The address already in the list keeps its first place in lower case, and its repeat in
        // the typed text is dropped. The new one follows, giving b and then a.
        QTest::newRow("case and repeats keep the first place")
            << QStringList { u"B@Example.com"_s } << u"a@example.com,b@example.COM"_s
            << QStringList { u"b@example.com"_s, u"a@example.com"_s };
        QTest::newRow("bad final parts dropped")
            << QStringList() << u"a@x.c, b@x.c0m, c@x.io, d.example.com"_s << QStringList { u"c@x.io"_s };
        // Pins the upper limit of the final part: 64 letters pass and one more is refused.
        QTest::newRow("64 letters kept, 65 dropped")
            << QStringList() << (u"a@x."_s + QString(64, u'a') + u",b@x."_s + QString(65, u'a'))
            << QStringList { u"a@x."_s + QString(64, u'a') };
    }

    void normalisesInviteAddresses()
    {
        QFETCH(QStringList, emails);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QCOMPARE(SettingsTeamRules::committedInviteEmails(emails, typed), expected);
    }

    void sendsInvitesAndMergesTheAnswer()
    {
        TeamRig rig(ada(engine()));
        // The answer brings a new invite list but no members. The first must replace the old list
        // and the second must leave the known members alone.
        QJsonObject answered = teamJSON(u"01ENGINE/X"_s, u"Engine"_s, false);
        answered.insert(u"pending_invites"_s,
            QJsonArray {
                QJsonObject { { u"id"_s, 2 }, { u"ulid"_s, u"01I2"_s }, { u"email"_s, u"b@example.com"_s } } });
        rig.auth.service.route("POST", u"/api/team/invite-members"_s)
            .respond(HttpResponse::json(QJsonObject { { u"team"_s, answered } }));
        rig.state->openInviteTeamMembersSheet();
        // The address is only typed and never added to the list, so sending has to take over the
        // text that is still in the field.
        rig.state->setAdditionalInviteText(u"B@example.com"_s);
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamInvitesEnded);
        rig.state->sendTeamInvites();
        // A second press while the first send is running must not invite the same people twice,
        // hence the single request below.
        rig.state->sendTeamInvites();
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(rig.auth.requestsTo(u"/api/team/invite-members"_s).size(), 1);
        const Team team = *rig.authViewModel->currentUser()->team;
        QCOMPARE(team.pendingInvites->first().email, u"b@example.com"_s);
        QCOMPARE(team.members->size(), 2);
        QVERIFY(!rig.state->showInviteTeamMembersSheet());
        QVERIFY(rig.state->additionalInviteEmails().isEmpty());
    }

    // After a failure the sheet, the message and the addresses stay, so the user can send again
    // without retyping. Closing and opening the sheet gives a fresh start.
    void failedSendKeepsTheSheetAndReopenStartsEmpty()
    {
        TeamRig rig(ada(engine()));
        rig.auth.service.route("POST", u"/api/team/invite-members"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"Nope"_s } }, 500));
        rig.state->openInviteTeamMembersSheet();
        rig.state->setAdditionalInviteEmails({ u"b@example.com"_s });
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamInvitesEnded);
        rig.state->sendTeamInvites();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(rig.state->showInviteTeamMembersSheet());
        QVERIFY(!rig.state->teamErrorMessage().isEmpty());
        QCOMPARE(rig.state->additionalInviteEmails(), QStringList { u"b@example.com"_s });
        rig.state->closeInviteTeamMembersSheet();
        rig.state->openInviteTeamMembersSheet();
        QVERIFY(rig.state->additionalInviteEmails().isEmpty());
        QVERIFY(rig.state->teamErrorMessage().isEmpty());
    }

    // Each keystroke restarts the pause; one PATCH with the trimmed name, the team id as one segment.
    void renamesOncePointSixSecondsAfterTheLastKeystroke()
    {
        TeamRig rig(ada(engine()));
        // Answers with the name it was sent and without lists, so the two members checked at the
        // end must come from the team known before.
        rig.auth.service.route("PATCH", u"/api/team/01ENGINE%2FX"_s).respondWith([](const RecordedRequest &request) {
            return HttpResponse::json(
                teamJSON(u"01ENGINE/X"_s, request.jsonBody().object().value(u"name"_s).toString(), false));
        });
        rig.state->openTeamSetup(engine());
        QCOMPARE(rig.state->teamSetupNameText(), u"Engine"_s);
        // The clock moves 1200 ms in all, yet never more than 400 ms after a change. A pause
        // counted from the first keystroke would already have run out.
        for (const QString &text : { u"Engine "_s, u"Engine N"_s, u" Engine No 2 "_s }) {
            rig.state->setTeamSetupNameText(text);
            rig.clock->advance(400ms);
        }
        // Gives a request sent too early the time to show up.
        QTest::qWait(30);
        QVERIFY(rig.teamRequests().isEmpty());
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamNameSaveEnded);
        // 400 ms have passed since the last change, so these 200 ms complete the pause of 600 ms
        // and start the save.
        rig.clock->advance(200ms);
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(rig.teamRequests(), QStringList { u"PATCH /api/team/01ENGINE%2FX"_s });
        QCOMPARE(rig.auth.requestsTo(u"/api/team/01ENGINE%2FX"_s).first().jsonBody().object(),
            (QJsonObject { { u"name"_s, u"Engine No 2"_s } }));
        // The field held " Engine No 2 " with spaces around it. After the save it shows the
        // trimmed name, the same as was sent.
        QCOMPARE(rig.state->teamSetupNameText(), u"Engine No 2"_s);
        QCOMPARE(rig.authViewModel->currentUser()->team->name, u"Engine No 2"_s);
        QCOMPARE(rig.authViewModel->currentUser()->team->members->size(), 2);
    }

    void renameRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("error");
        // The text returns to the name the team already has, so there is nothing to save and
        // nothing to complain about.
        QTest::newRow("old name restored") << u"Engine"_s << false << QString();
        QTest::newRow("blank") << u"   "_s << false << u"Please enter a team name."_s;
    }

    void renameRules()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sends);
        QFETCH(QString, error);
        TeamRig rig(ada(engine()));
        rig.state->openTeamSetup(engine());
        // A real change comes first and starts the pause. The rows therefore show that the later
        // text overrides a waiting save, and not merely that none was started.
        rig.state->setTeamSetupNameText(u"Other"_s);
        rig.state->setTeamSetupNameText(typed);
        rig.clock->advance(600ms);
        QTest::qWait(30);
        QCOMPARE(!rig.teamRequests().isEmpty(), sends);
        QCOMPARE(rig.state->teamErrorMessage(), error);
    }

    // Leaving the setup page while the pause runs sends the typed name at once.
    void leavingTheSetupSavesAWaitingRename()
    {
        // The clock stands still until after the save has arrived, so the request can only come
        // from closing the setup.
        TeamRig rig(ada(engine()));
        rig.auth.service.route("PATCH", u"/api/team/01ENGINE%2FX"_s)
            .respond(HttpResponse::json(teamJSON(u"01ENGINE/X"_s, u"Analytical"_s, false)));
        rig.state->openTeamSetup(engine());
        rig.state->setTeamSetupNameText(u"Analytical"_s);
        QVERIFY(rig.state->hasWaitingTeamNameSave());
        rig.state->closeTeamSetup();
        QVERIFY(!rig.state->hasWaitingTeamNameSave());
        QTRY_COMPARE(rig.authViewModel->currentUser()->team->name, u"Analytical"_s);
        QCOMPARE(rig.teamRequests().size(), 1);
        // One second is longer than the pause of 600 ms. If the waiting save were still set, it
        // would send the same name a second time here.
        rig.clock->advance(1s);
        QTest::qWait(30);
        QCOMPARE(rig.teamRequests().size(), 1);
    }

    // Destroying the state must send the waiting name too, and the request has to finish without
    // it. The view model outlives the state in the rig and receives the new name.
    void closingTheWindowStillSavesAWaitingRename()
    {
        TeamRig rig(ada(engine()));
        rig.auth.service.route("PATCH", u"/api/team/01ENGINE%2FX"_s)
            .respond(HttpResponse::json(teamJSON(u"01ENGINE/X"_s, u"Analytical"_s, false)));
        rig.state->openTeamSetup(engine());
        rig.state->setTeamSetupNameText(u"Analytical"_s);
        rig.state.reset();
        QTRY_COMPARE(rig.authViewModel->currentUser()->team->name, u"Analytical"_s);
    }

    // The setup takes the team's name only when the field is blank. Text that was typed but not
    // saved is kept.
    void opensTheSetupWithTheRightName_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank field") << u"  "_s << u"Engine"_s;
        QTest::newRow("field equals the team's name") << u"Engine"_s << u"Engine"_s;
        QTest::newRow("unsaved name stays") << u"Analytical"_s << u"Analytical"_s;
    }

    void opensTheSetupWithTheRightName()
    {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        TeamRig rig(ada(engine()));
        rig.state->setTeamSetupNameText(field);
        // Drops any save the text above may have set waiting, so only the field's content can
        // affect what opening the setup shows.
        rig.state->cancelTeamNameSave();
        rig.state->openTeamSetup(engine());
        QCOMPARE(rig.state->teamSetupNameText(), expected);
        QVERIFY(rig.state->isShowingTeamSetup());
    }

    void uploadsANewLogoKeepingTheLists()
    {
        TeamRig rig(ada(engine()));
        QJsonObject answered = teamJSON(u"01ENGINE/X"_s, u"Engine"_s, false);
        answered.insert(u"icon"_s, u"https://cdn.example.com/e.jpg"_s);
        rig.auth.service.route("POST", u"/api/team/01ENGINE%2FX/icon"_s).respond(HttpResponse::json(answered));
        // Set before the call, since the chooser returns this path at once.
        rig.chosenFile = rig.writePicture(u"e.png"_s);
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamLogoUploadEnded);
        rig.state->chooseTeamLogo(nullptr);
        // True right after the call, before any answer could arrive, so the state marks the upload
        // while it handles the choice.
        QVERIFY(rig.state->isUploadingTeamLogo());
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(rig.chooserTitles, QStringList { u"Choose Team Logo"_s });
        const Team team = *rig.authViewModel->currentUser()->team;
        QCOMPARE(team.icon, std::optional<QString>(u"https://cdn.example.com/e.jpg"_s));
        // The answer had only the new icon and no lists, so members and invites must equal those
        // the user started with.
        QCOMPARE(team.members, engine().members);
        QCOMPARE(team.pendingInvites, engine().pendingInvites);
        QVERIFY(!rig.state->isUploadingTeamLogo());
    }

    void notAnImageShowsTheReason()
    {
        TeamRig rig(ada(engine()));
        const QString path = rig.auth.folder.filePath(u"notes.txt"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain words");
        // Closing writes the text to disk before the state reads the file.
        file.close();
        QSignalSpy ended(rig.state.get(), &SettingsTeamState::teamLogoUploadEnded);
        rig.state->uploadTeamLogo(path);
        // The signal comes even though the upload stops at the picture and no request is sent, so
        // a caller waiting for it is not left hanging.
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(rig.state->teamErrorMessage(), u"Please choose a valid image file."_s);
        QVERIFY(rig.teamRequests().isEmpty());
    }

    void searchesMembersAndInvites_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("members");
        QTest::addColumn<int>("invites");
        // A query of spaces only counts as no query and filters nothing.
        QTest::newRow("blank lists all") << u"   "_s << QList<qint64> { 7, 8 } << 1;
        QTest::newRow("case-insensitive name") << u"ADA"_s << QList<qint64> { 7 } << 0;
        QTest::newRow("name made from the e-mail") << u"Charles Bab"_s << QList<qint64> { 8 } << 0;
        QTest::newRow("part of the e-mail") << u"babbage@"_s << QList<qint64> { 8 } << 0;
        QTest::newRow("invite only by its address") << u"somerville"_s << QList<qint64>() << 1;
        QTest::newRow("invite not by its made-up name") << u"Mary Somerville"_s << QList<qint64>() << 0;
    }

    void searchesMembersAndInvites()
    {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, members);
        QFETCH(int, invites);
        TeamRig rig(ada(engine()));
        rig.state->setTeamSearchText(query);
        QList<qint64> found;
        for (const TeamMember &member : rig.state->filteredTeamMembers(engine())) {
            found.append(member.id);
        }
        QCOMPARE(found, members);
        QCOMPARE(rig.state->filteredPendingInvites(engine()).size(), invites);
        // The displayed list ignores the search text and stays at two members for each query.
        QCOMPARE(rig.state->displayedTeamMembers(engine()).size(), 2);
    }

    // With an empty member list the creator is shown as the only member. The team itself no longer
    // holds Ada's address, so it has to come from the signed-in user.
    void aTeamWithoutMembersListsItsCreator()
    {
        Team team = engine();
        team.members = QList<TeamMember>();
        TeamRig rig(ada(team));
        const QList<TeamMember> shown = rig.state->displayedTeamMembers(team);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().id, 7);
        QCOMPARE(shown.first().email, u"ada@example.com"_s);
    }

    // The part before the at sign is split at dots, underscores and hyphens, and empty pieces are
    // dropped. Each piece gets a capital first letter and keeps the rest, so "aNNa" becomes
    // "ANNa".
    void displayNamesFromEmails_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::newRow("dots") << u"jane.doe@example.com"_s << u"Jane Doe"_s;
        QTest::newRow("three separators") << u"j_r-smith@example.com"_s << u"J R Smith"_s;
        QTest::newRow("empty pieces") << u"Mary..Ann@example.com"_s << u"Mary Ann"_s;
        QTest::newRow("rest kept") << u"aNNa@example.com"_s << u"ANNa"_s;
        // Nothing stands before the at sign, so the name is made from what follows it: "x.io"
        // gives "X Io".
        QTest::newRow("leading at sign") << u"@x.io"_s << u"X Io"_s;
        // There is text before the at sign, but it holds only separators. The result is empty and
        // the domain is not used.
        QTest::newRow("only dots") << u"...@example.com"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void displayNamesFromEmails()
    {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QCOMPARE(displayNameFromEmail(email), name);
    }

    // A given name is trimmed, including line feeds. A name of spaces only counts as missing, and
    // both cases fall back to the e-mail address.
    void memberDisplayName()
    {
        QCOMPARE((TeamMember { 1, u"  Ann Lee\n"_s, u"x@y.io"_s, std::nullopt }).displayName(), u"Ann Lee"_s);
        QCOMPARE((TeamMember { 1, u"   "_s, u"jane.doe@y.io"_s, std::nullopt }).displayName(), u"Jane Doe"_s);
        QCOMPARE((TeamMember { 1, std::nullopt, u"jane.doe@y.io"_s, std::nullopt }).displayName(), u"Jane Doe"_s);
    }

    void asksWhetherAnAddressCanBeInvited()
    {
        TeamRig rig(ada());
        rig.auth.service.route("POST", u"/api/team/can-invite"_s)
            .respond(HttpResponse::json(QJsonObject { { u"email"_s, u"b@example.com"_s }, { u"can_invite"_s, false },
                { u"message"_s, u"Already in a team"_s } }));
        // The call returns a coroutine task, and waitFor runs the event loop until its answer is
        // there.
        auto check = rig.state->canInviteEmail(u"b@example.com"_s);
        const TeamCanInviteResponse answer = QCoro::waitFor(std::move(check));
        // A refusal arrives as a normal answer with its reason, so the caller can show the message
        // as it is.
        QVERIFY(!answer.canInvite);
        QCOMPARE(answer.message, u"Already in a team"_s);
        QCOMPARE(rig.auth.requestsTo(u"/api/team/can-invite"_s).first().jsonBody().object(),
            (QJsonObject { { u"email"_s, u"b@example.com"_s } }));
    }

    // The link is built on the web address given to the rig. The query has to come before the
    // fragment, or it would become part of the fragment.
    void manageLinkUnderTheWebApp()
    {
        TeamRig rig(ada(engine()));
        QCOMPARE(
            rig.state->manageTeamURL(), std::optional(QUrl(u"https://app.kestrelune.app/app?teams=true#settings"_s)));
    }
};

// The test class uses Q_OBJECT in a .cpp, so the generated .moc is included after the class is
// complete.
KESTRELUNE_TEST_CLASS(SettingsTeamStateTest)
#include "SettingsTeamStateTest.moc"
