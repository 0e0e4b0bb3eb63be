/*
 * Keeps what the user edits on the team pages and runs the service calls for renaming a team,
 * changing its logo, inviting people and creating a team. A public action checks its input, raises
 * a busy flag and starts a detached coroutine that holds the shared dependencies and only a weak
 * pointer to this object, so it can finish after the object is gone. Returned teams are written
 * into the signed-in user of the auth view model. Listeners hear of changes through changed(), and
 * further signals mark the end of a task. Renames wait for a pause in typing.
 */
#include "ui/settings/team/SettingsTeamState.h"

#include "accounts/AuthViewModel.h"
#include "foundation/MonotonicClock.h"
#include "platform/Error.h"
#include "settings/account/SettingsNameRules.h"
#include "settings/service/SettingsRepository.h"
#include "settings/team/SettingsTeamRules.h"
#include "ui/settings/account/SettingsImageData.h"

#include <QDesktopServices>
#include <QImageReader>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune {

// What the tasks need after the state itself may be gone: the results still reach the signed-in user.
struct SettingsTeamState::Shared {
    User user;
    QPointer<AuthViewModel> authViewModel;
    std::shared_ptr<SettingsRepositoryProtocol> repository;
    JPEGConverter jpegData;
    QString webAppURL;
    std::function<void(const QUrl &)> openURL;

    // Asks the view model each time, so a caller sees the latest user. The copy given at
    // construction is used when the view model is gone or has no user.
    [[nodiscard]] User currentUser() const
    {
        if (authViewModel) {
            if (const std::optional<User> current = authViewModel->currentUser()) {
                return *current;
            }
        }
        return user;
    }
};

namespace {

const QString pleaseEnterTeamName = u"Please enter a team name."_s;
const QString pleaseEnterEmail = u"Please enter at least one valid email address."_s;
const QString chooseTeamLogoTitle = u"Choose Team Logo"_s;

// A fresh UUID gives every upload its own file name.
QString teamLogoFileName()
{
    return u"team_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".jpg"_s;
}

// Both parameters are taken by value because the coroutine's frame must own them while it is
// suspended; a reference to the caller's address could dangle by then.
QCoro::Task<TeamCanInviteResponse> askCanInvite(std::shared_ptr<SettingsRepositoryProtocol> repository, QString email)
{
    co_return co_await repository->canInviteToTeam(std::move(email));
}

QCoro::Task<void> refreshSignedInUser(QPointer<AuthViewModel> auth)
{
    if (auth && auth->isAuthenticated()) {
        co_await auth->fetchCurrentUser();
    }
}

} // namespace

SettingsTeamState::SettingsTeamState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : MonotonicClock::system())
    , m_chooseImageFile(std::move(dependencies.chooseImageFile))
{
    m_shared->user = std::move(dependencies.user);
    m_shared->authViewModel = dependencies.authViewModel;
    m_shared->repository = std::move(dependencies.settingsRepository);
    m_shared->jpegData
        = dependencies.jpegData ? std::move(dependencies.jpegData) : JPEGConverter(&SettingsImageData::jpegData);
    m_shared->webAppURL = std::move(dependencies.webAppURL);
    m_shared->openURL = std::move(dependencies.openURL);
    if (!m_chooseImageFile) {
        m_chooseImageFile = &SettingsImageData::chooseImageFile;
    }
    // The name is derived from the user, so this has to follow the moves above.
    m_teamNameText = SettingsNameRules::defaultTeamName(m_shared->user);
    if (m_shared->authViewModel) {
        connect(m_shared->authViewModel, &AuthViewModel::currentUserChanged, this, &SettingsTeamState::notify);
    }
}

SettingsTeamState::~SettingsTeamState()
{
    // A rename still waiting for its delay is sent now. Its coroutine owns the shared data, and
    // once this object is destroyed its weak pointer is null, so the answer goes straight to the
    // signed-in user.
    flushPendingTeamNameSave();
}

User SettingsTeamState::currentUser() const
{
    return m_shared->currentUser();
}

void SettingsTeamState::notify()
{
    Q_EMIT changed();
}

// Stores the message without notifying. The callers here change their busy flags first and notify
// once, so a listener sees both together.
void SettingsTeamState::setTeamErrorMessage(const QString &message)
{
    m_teamErrorMessage = message;
}

// An equal value ends here without a signal, so a listener that writes the shown value back on
// changed() does not start a loop. The other setters follow the same rule.
void SettingsTeamState::setTeamInviteEmails(const QStringList &emails)
{
    if (emails != m_teamInviteEmails) {
        m_teamInviteEmails = emails;
        notify();
    }
}

void SettingsTeamState::setTeamInviteText(const QString &text)
{
    if (text != m_teamInviteText) {
        m_teamInviteText = text;
        notify();
    }
}

void SettingsTeamState::setTeamNameText(const QString &text)
{
    if (text != m_teamNameText) {
        m_teamNameText = text;
        notify();
    }
}

void SettingsTeamState::setTeamSearchText(const QString &text)
{
    if (text != m_teamSearchText) {
        m_teamSearchText = text;
        notify();
    }
}

void SettingsTeamState::setTeamSetupNameText(const QString &text)
{
    if (text == m_teamSetupNameText) {
        return;
    }
    m_teamSetupNameText = text;
    // The text has to be stored first, because scheduling compares the stored text with the team's
    // name.
    scheduleTeamNameSave();
    notify();
}

void SettingsTeamState::setAdditionalInviteEmails(const QStringList &emails)
{
    if (emails != m_additionalInviteEmails) {
        m_additionalInviteEmails = emails;
        notify();
    }
}

void SettingsTeamState::setAdditionalInviteText(const QString &text)
{
    if (text != m_additionalInviteText) {
        m_additionalInviteText = text;
        notify();
    }
}

QList<TeamMember> SettingsTeamState::displayedTeamMembers(const Team &team) const
{
    return SettingsTeamRules::displayedTeamMembers(team, currentUser());
}

QList<TeamMember> SettingsTeamState::filteredTeamMembers(const Team &team) const
{
    return SettingsTeamRules::filteredTeamMembers(displayedTeamMembers(team), m_teamSearchText);
}

QList<TeamInvite> SettingsTeamState::filteredPendingInvites(const Team &team) const
{
    return SettingsTeamRules::filteredPendingInvites(team, m_teamSearchText);
}

void SettingsTeamState::prepareTeamSetupName(const Team &team)
{
    // Keep a name the user typed, but follow the team's own name while the field still shows it.
    const std::optional<Team> current = currentTeam();
    // If the field and the signed-in user's team both read "Design", the field takes the given
    // team's name; a typed "Design 2" stays. The field is assigned directly, not through its
    // setter, so opening the page never schedules a save.
    if (m_teamSetupNameText.trimmed().isEmpty() || (current && current->name == m_teamSetupNameText)) {
        m_teamSetupNameText = team.name;
    }
    m_teamErrorMessage.clear();
    notify();
}

void SettingsTeamState::openTeamSetup(const Team &team)
{
    // The name is filled in before the signal, so a page built in response to it finds the field
    // ready.
    prepareTeamSetupName(team);
    setIsShowingTeamSetup(true);
}

void SettingsTeamState::setIsShowingTeamSetup(bool showing)
{
    if (showing == m_isShowingTeamSetup) {
        return;
    }
    m_isShowingTeamSetup = showing;
    Q_EMIT isShowingTeamSetupChanged();
    notify();
}

void SettingsTeamState::closeTeamSetup()
{
    // The flush must come before the text is cleared, since the save reads its name from that
    // field. An error it reports for a blank name is wiped by the next line.
    flushPendingTeamNameSave();
    m_teamErrorMessage.clear();
    m_teamSetupNameText.clear();
    setIsShowingTeamSetup(false);
    notify();
}

// Surrounding spaces do not count as a change. A blank field does, and saveTeamName then reports
// an error instead of sending it.
bool SettingsTeamState::hasPendingTeamNameChange() const
{
    const std::optional<Team> team = currentTeam();
    return team && m_teamSetupNameText.trimmed() != team->name;
}

void SettingsTeamState::scheduleTeamNameSave()
{
    // Each edit cancels the previous wait, so the delay counts from the last one. Typing "Ops 1"
    // and then going back to the team's own "Ops" leaves nothing scheduled.
    m_teamNameSaveTask.cancel();
    m_hasWaitingTeamNameSave = false;
    if (!hasPendingTeamNameChange()) {
        return;
    }
    m_hasWaitingTeamNameSave = true;
    // The task holds a weak pointer, so a pending wait does not keep this object alive.
    m_teamNameSaveTask = TaskHandle([state = QPointer(this), clock = m_clock](CancellationToken token) {
        return waitThenSaveTeamName(state, clock, std::move(token));
    });
}

void SettingsTeamState::cancelTeamNameSave()
{
    m_teamNameSaveTask.cancel();
    m_teamNameSaveTask = TaskHandle();
    m_hasWaitingTeamNameSave = false;
}

void SettingsTeamState::flushPendingTeamNameSave()
{
    // The flag covers only the wait, not a request under way, so a flush never sends a name whose
    // save has already started.
    if (!m_hasWaitingTeamNameSave) {
        return;
    }
    cancelTeamNameSave();
    saveTeamName();
}

QCoro::Task<void> SettingsTeamState::waitThenSaveTeamName(
    QPointer<SettingsTeamState> state, std::shared_ptr<MonotonicClock> clock, CancellationToken token)
{
    try {
        co_await clock->sleep(teamNameSaveDelay, token);
    } catch (const CancelledError &) {
        co_return;
    }
    // The object can disappear during the sleep, and a cancellation can arrive just as the sleep
    // ends, so both are checked before anything is touched.
    if (!state || token.isCancelled()) {
        co_return;
    }
    // Cleared before saving; otherwise a later flush would take this finished wait for a pending
    // one and save again.
    state->m_hasWaitingTeamNameSave = false;
    state->m_teamNameSaveTask = TaskHandle();
    state->saveTeamName();
}

void SettingsTeamState::saveTeamName()
{
    // One rename runs at a time. Text typed meanwhile is compared again in applyRenamedTeam once
    // the request succeeds.
    if (m_isSavingTeamName) {
        return;
    }
    const std::optional<Team> team = currentTeam();
    if (!team) {
        return;
    }
    const QString name = m_teamSetupNameText.trimmed();
    if (name.isEmpty()) {
        setTeamErrorMessage(pleaseEnterTeamName);
        notify();
        return;
    }
    if (name == team->name) {
        return;
    }
    m_isSavingTeamName = true;
    m_teamErrorMessage.clear();
    notify();
    // The team and the name are passed as copies, so further typing does not alter the request.
    startDetached(runTeamRename(QPointer(this), m_shared, *team, name));
}

QCoro::Task<void> SettingsTeamState::runTeamRename(
    QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, Team captured, QString name)
{
    try {
        auto rename = shared->repository->updateTeamName(captured.ulid, name);
        const Team answer = co_await std::move(rename);
        const Team merged = SettingsTeamRules::mergedTeam(answer, captured);
        if (state) {
            state->applyRenamedTeam(merged, name);
        } else {
            // The window closed while the name was on its way: the new name still reaches the user.
            putTeamIntoCurrentUser(*shared, shared->currentUser(), merged);
        }
    } catch (const std::exception &error) {
        // The field keeps its text after a failure, so the name can be corrected or sent again.
        // The flag falls before the signals, so a listener may start a new save from them.
        if (state) {
            state->m_isSavingTeamName = false;
            state->setTeamErrorMessage(describeError(error));
            state->notify();
            Q_EMIT state->teamNameSaveEnded();
        }
    }
}

void SettingsTeamState::applyRenamedTeam(const Team &team, const QString &sentName)
{
    // The user is updated first because the check for a pending change below compares the field
    // with the user's team.
    putTeamIntoCurrentUser(*m_shared, currentUser(), team);
    // The field takes the service's form of the name only if it still holds what was sent. If
    // "Blue" was sent and the field now reads "Blue Team", that text stays and a new save is
    // scheduled for it.
    if (m_teamSetupNameText.trimmed() == sentName) {
        m_teamSetupNameText = team.name;
    }
    m_isSavingTeamName = false;
    if (hasPendingTeamNameChange()) {
        scheduleTeamNameSave();
    }
    notify();
    Q_EMIT teamNameSaveEnded();
}

// Attaches the team to a copy of the given user and hands that to the view model. Without a view
// model the team is dropped.
void SettingsTeamState::putTeamIntoCurrentUser(const Shared &shared, const User &base, const Team &team)
{
    if (shared.authViewModel) {
        shared.authViewModel->setCurrentUser(base.withTeam(team));
    }
}

void SettingsTeamState::chooseTeamLogo(QWidget *parent)
{
    if (const std::optional<QString> path = m_chooseImageFile(parent, chooseTeamLogoTitle)) {
        uploadTeamLogo(*path);
    }
}

void SettingsTeamState::uploadTeamLogo(const QString &imagePath)
{
    const std::optional<Team> team = currentTeam();
    if (!team) {
        return;
    }
    m_isUploadingTeamLogo = true;
    m_teamErrorMessage.clear();
    notify();
    startDetached(runTeamLogoUpload(QPointer(this), m_shared, *team, imagePath));
}

QCoro::Task<void> SettingsTeamState::runTeamLogoUpload(
    QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, Team captured, QString imagePath)
{
    try {
        // The picture is converted before the service is contacted, so a file that cannot be
        // converted ends in the handler below without an upload.
        auto conversion = shared->jpegData(imagePath);
        QByteArray jpeg = co_await std::move(conversion);
        auto upload
            = shared->repository->uploadTeamIcon(captured.ulid, std::move(jpeg), teamLogoFileName(), u"image/jpeg"_s);
        const Team answer = co_await std::move(upload);
        // The user is read again after the awaits, so changes made to it during the upload are
        // kept. This happens whether or not the state still exists; only the flag and the signals
        // need it.
        putTeamIntoCurrentUser(*shared, shared->currentUser(), SettingsTeamRules::mergedTeam(answer, captured));
        if (state) {
            state->m_isUploadingTeamLogo = false;
            state->notify();
            Q_EMIT state->teamLogoUploadEnded();
        }
    } catch (const std::exception &error) {
        if (state) {
            state->m_isUploadingTeamLogo = false;
            state->setTeamErrorMessage(describeError(error));
            state->notify();
            Q_EMIT state->teamLogoUploadEnded();
        }
    }
}

void SettingsTeamState::openInviteTeamMembersSheet()
{
    m_additionalInviteEmails.clear();
    m_additionalInviteText.clear();
    // Renaming, logos, invitations and team creation share one error message, so one left by
    // another action must not greet the user in this sheet.
    m_teamErrorMessage.clear();
    m_showInviteTeamMembersSheet = true;
    notify();
}

void SettingsTeamState::closeInviteTeamMembersSheet()
{
    m_showInviteTeamMembersSheet = false;
    notify();
}

// Moves the typed text into the address list and empties the field. It does not notify;
// sendTeamInvites does so on each path that follows.
void SettingsTeamState::commitAdditionalInviteText()
{
    m_additionalInviteEmails
        = SettingsTeamRules::committedInviteEmails(m_additionalInviteEmails, m_additionalInviteText);
    m_additionalInviteText.clear();
}

QStringList SettingsTeamState::normalizedAdditionalInviteEmails() const
{
    return SettingsTeamRules::normalizedInviteEmails(m_additionalInviteEmails);
}

void SettingsTeamState::sendTeamInvites()
{
    if (m_isSendingTeamInvites) {
        return;
    }
    // Committing first means an address still in the field, not yet turned into an entry, is sent
    // too.
    commitAdditionalInviteText();
    const QStringList emails = normalizedAdditionalInviteEmails();
    if (emails.isEmpty()) {
        setTeamErrorMessage(pleaseEnterEmail);
        notify();
        return;
    }
    m_isSendingTeamInvites = true;
    m_teamErrorMessage.clear();
    notify();
    startDetached(runTeamInvites(QPointer(this), m_shared, emails));
}

QCoro::Task<void> SettingsTeamState::runTeamInvites(
    QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, QStringList emails)
{
    try {
        auto invite = shared->repository->inviteTeamMembers(std::move(emails));
        const TeamInviteMembersResponse answer = co_await std::move(invite);
        if (state) {
            // With the state alive, its own method also resets the sheet. Without it, the team is
            // merged only if the answer carries one and the user still has one.
            state->applyTeamInviteResult(answer.team);
        } else if (const std::optional<Team> current = shared->currentUser().team; answer.team && current) {
            putTeamIntoCurrentUser(
                *shared, shared->currentUser(), SettingsTeamRules::mergedTeam(*answer.team, *current));
        }
    } catch (const std::exception &error) {
        if (state) {
            state->m_isSendingTeamInvites = false;
            state->setTeamErrorMessage(describeError(error));
            state->notify();
            Q_EMIT state->teamInvitesEnded();
        }
        co_return;
    }
    // Reached only after a success. The sheet is already closed and the busy flag down by now,
    // while teamInvitesEnded waits until the user has been fetched again.
    auto refresh = refreshSignedInUser(shared->authViewModel);
    co_await std::move(refresh);
    if (state) {
        Q_EMIT state->teamInvitesEnded();
    }
}

void SettingsTeamState::applyTeamInviteResult(const std::optional<Team> &team)
{
    // An answer without a team leaves the user as it is, but the sheet is still emptied and
    // closed, because the invitations were accepted.
    if (const std::optional<Team> current = currentTeam(); team && current) {
        putTeamIntoCurrentUser(*m_shared, currentUser(), SettingsTeamRules::mergedTeam(*team, *current));
    }
    m_additionalInviteEmails.clear();
    m_additionalInviteText.clear();
    m_showInviteTeamMembersSheet = false;
    m_isSendingTeamInvites = false;
    notify();
}

void SettingsTeamState::commitTeamInviteText()
{
    m_teamInviteEmails = SettingsTeamRules::committedInviteEmails(m_teamInviteEmails, m_teamInviteText);
    m_teamInviteText.clear();
}

QStringList SettingsTeamState::normalizedTeamInviteEmails() const
{
    return SettingsTeamRules::normalizedInviteEmails(m_teamInviteEmails);
}

void SettingsTeamState::continueTeamCreation()
{
    commitTeamInviteText();
    // Without addresses the name sheet stays closed. The notification is still needed, because
    // committing has emptied the text field.
    if (m_teamInviteEmails.isEmpty()) {
        notify();
        return;
    }
    m_teamErrorMessage.clear();
    if (m_teamNameText.trimmed().isEmpty()) {
        m_teamNameText = SettingsNameRules::defaultTeamName(currentUser());
    }
    m_showTeamNameSheet = true;
    notify();
}

void SettingsTeamState::chooseNewTeamLogo(QWidget *parent)
{
    if (const std::optional<QString> path = m_chooseImageFile(parent, chooseTeamLogoTitle)) {
        setNewTeamLogo(*path);
    }
}

// There is no team to upload to yet, so the converted logo is kept here until runTeamCreation
// sends it.
void SettingsTeamState::setNewTeamLogo(const QString &imagePath)
{
    startDetached(loadNewTeamLogo(QPointer(this), m_shared->jpegData, imagePath));
}

QCoro::Task<void> SettingsTeamState::loadNewTeamLogo(
    QPointer<SettingsTeamState> state, JPEGConverter jpegData, QString path)
{
    try {
        auto conversion = jpegData(path);
        QByteArray jpeg = co_await std::move(conversion);
        if (!state) {
            co_return;
        }
        // Stored only after the conversion succeeded, so a failed choice leaves an earlier logo in
        // place.
        state->m_pendingTeamLogoData = std::move(jpeg);
        QImageReader reader(path);
        // Applies the orientation stored in the file, so a rotated photo is previewed upright. The
        // preview is read from the chosen file, not from the converted data, and may be missing
        // while the data is kept.
        reader.setAutoTransform(true);
        const QImage preview = reader.read();
        state->m_pendingTeamLogoImage = preview.isNull() ? std::nullopt : std::optional(preview);
        state->m_teamErrorMessage.clear();
    } catch (const std::exception &error) {
        if (!state) {
            co_return;
        }
        state->setTeamErrorMessage(describeError(error));
    }
    state->notify();
}

// Drops the logo but keeps the name and the addresses for another attempt.
void SettingsTeamState::cancelTeamCreation()
{
    m_pendingTeamLogoData.reset();
    m_pendingTeamLogoImage.reset();
    m_showTeamNameSheet = false;
    notify();
}

void SettingsTeamState::submitTeamCreation()
{
    if (m_isCreatingTeam) {
        return;
    }
    commitTeamInviteText();
    const QStringList emails = normalizedTeamInviteEmails();
    const QString name = m_teamNameText.trimmed();
    // The name is checked before the addresses, so with both missing the user is asked for the
    // name first.
    if (name.isEmpty()) {
        setTeamErrorMessage(pleaseEnterTeamName);
        notify();
        return;
    }
    if (emails.isEmpty()) {
        setTeamErrorMessage(pleaseEnterEmail);
        notify();
        return;
    }
    m_isCreatingTeam = true;
    m_teamErrorMessage.clear();
    notify();
    // The user is captured here, including a team stored by an earlier failed attempt, and that is
    // how the coroutine knows whether to create one.
    startDetached(runTeamCreation(QPointer(this), m_shared, name, emails, currentUser(), m_pendingTeamLogoData));
}

// Works in three steps: create the team, invite the people, upload the logo if there is one. If a
// later step fails, the next submission finds the team on the user and starts again at the
// invitations.
QCoro::Task<void> SettingsTeamState::runTeamCreation(QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared,
    QString name, QStringList emails, User creator, std::optional<QByteArray> logo)
{
    try {
        Team team;
        if (creator.team) {
            // An earlier attempt created the team and failed afterwards: that team is finished, never
            // a second one made.
            team = *creator.team;
        } else {
            auto create = shared->repository->createTeam(name);
            team = (co_await std::move(create)).team;
            // Kept as soon as the service has it, so a failure below cannot lead to a second team.
            putTeamIntoCurrentUser(*shared, creator, team);
        }
        auto invite = shared->repository->inviteTeamMembers(emails);
        // A team in this answer replaces the local one, so the logo upload and the final update
        // build on it.
        if (const TeamInviteMembersResponse answer = co_await std::move(invite); answer.team) {
            team = *answer.team;
        }
        if (logo) {
            auto upload = shared->repository->uploadTeamIcon(team.ulid, *logo, teamLogoFileName(), u"image/jpeg"_s);
            team = SettingsTeamRules::mergedTeam(co_await std::move(upload), team);
        }
        putTeamIntoCurrentUser(*shared, creator, team);
        if (state) {
            state->m_teamInviteEmails.clear();
            state->m_teamInviteText.clear();
            state->m_teamNameText = SettingsNameRules::defaultTeamName(state->currentUser());
            state->m_pendingTeamLogoData.reset();
            state->m_pendingTeamLogoImage.reset();
            state->m_showTeamNameSheet = false;
            state->m_isCreatingTeam = false;
            state->notify();
        }
    } catch (const std::exception &error) {
        // The sheet, the addresses and the logo are left as they were, so the user can submit
        // again without retyping.
        if (state) {
            state->m_isCreatingTeam = false;
            state->setTeamErrorMessage(describeError(error));
            state->notify();
            Q_EMIT state->teamCreationEnded();
        }
        co_return;
    }
    auto refresh = refreshSignedInUser(shared->authViewModel);
    co_await std::move(refresh);
    if (state) {
        Q_EMIT state->teamCreationEnded();
    }
}

QCoro::Task<TeamCanInviteResponse> SettingsTeamState::canInviteEmail(const QString &email) const
{
    return askCanInvite(m_shared->repository, email);
}

// The returned function captures the repository rather than this object, so it stays usable after
// the state is destroyed.
std::function<QCoro::Task<TeamCanInviteResponse>(const QString &)> SettingsTeamState::canInviteCheck() const
{
    return [repository = m_shared->repository](const QString &email) { return askCanInvite(repository, email); };
}

std::optional<QUrl> SettingsTeamState::manageTeamURL() const
{
    // The path is appended as it stands, so webAppURL needs its scheme and no trailing slash.
    // Anything that is not a valid http or https address yields no URL, and openManageTeamPage
    // then does nothing.
    const QUrl url(m_shared->webAppURL + u"/app?teams=true#settings"_s, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https"_s && url.scheme() != u"http"_s)) {
        return std::nullopt;
    }
    return url;
}

void SettingsTeamState::openManageTeamPage() const
{
    const std::optional<QUrl> url = manageTeamURL();
    if (!url) {
        return;
    }
    // An opener passed in at construction takes precedence over the desktop's default handler.
    if (m_shared->openURL) {
        m_shared->openURL(*url);
    } else {
        QDesktopServices::openUrl(*url);
    }
}

} // namespace kestrelune
