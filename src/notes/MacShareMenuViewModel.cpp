/*
 * Tracks three access modes for one note, the confirmed, the desired and the shown one, and brings
 * them back together as answers arrive. load or loadPublicShareState binds the note id that the
 * sharing actions then read. A picked mode travels from selectAccessMode through
 * applyDesiredAccessMode and runAccessChange to completeAccessChange, and m_pendingAccess marks
 * the change on its way. copyLink waits until that slot is empty, has the service switch access
 * where the confirmed state requires it, and writes the link last. The model can be destroyed or
 * bound to another note while a coroutine is suspended, so coroutines hold a QPointer to it, and
 * note ids or request tags tell late answers apart.
 */
#include "notes/MacShareMenuViewModel.h"

#include "foundation/APIClient.h"
#include "foundation/Cancellation.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/TransportError.h"
#include "platform/Error.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsRepository.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Absent, empty and whitespace-only texts count alike, so a slug of two spaces is no slug.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// Public only when the service says the note is published under a slug: a slug alone is what an
// earlier publication left behind.
MacShareMenuViewModel::AccessMode accessModeOf(const Recording &recording)
{
    // A published note whose slug is " " still gives selectedUsers, because no public link could
    // be built from it.
    return recording.isPublished && !isBlank(recording.publicSlug) ? MacShareMenuViewModel::AccessMode::everyone
                                                                   : MacShareMenuViewModel::AccessMode::selectedUsers;
}

} // namespace

QString MacShareMenuViewModel::ShareActionError::errorDescription() const
{
    return m_kind == Kind::missingRecordingId ? u"Recording ID not available"_s
                                              : u"Failed to generate public share link"_s;
}

// The empty Services leaves both pointers null, which is what makes the accessors below ask the
// container.
MacShareMenuViewModel::MacShareMenuViewModel(
    QString webAppURL, std::function<void(const QString &)> writeClipboard, QObject *parent)
    : MacShareMenuViewModel(std::move(webAppURL), std::move(writeClipboard), Services {}, parent)
{
}

MacShareMenuViewModel::MacShareMenuViewModel(
    QString webAppURL, std::function<void(const QString &)> writeClipboard, Services services, QObject *parent)
    : QObject(parent)
    , m_webAppURL(std::move(webAppURL))
    , m_writeClipboard(std::move(writeClipboard))
    , m_services(std::move(services))
{
}

MacShareMenuViewModel::~MacShareMenuViewModel() = default;

// These texts are also what accessModeFromRawValue compares with, so changing one changes what is
// accepted there.
QString MacShareMenuViewModel::rawValue(AccessMode mode)
{
    return mode == AccessMode::everyone ? u"Share with everyone"_s : u"Share with selected users"_s;
}

std::optional<MacShareMenuViewModel::AccessMode> MacShareMenuViewModel::accessModeFromRawValue(const QString &text)
{
    // Comparing with rawValue keeps both directions in step, but a new mode has to be added to
    // this list to be found. The match is exact: "share with everyone" in lower case gives
    // nullopt.
    for (const AccessMode mode : { AccessMode::selectedUsers, AccessMode::everyone }) {
        if (text == rawValue(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

// A service passed to the constructor wins; otherwise the container's one is stored on first use
// and reused. The reference relies on m_services keeping its owner.
RecordingService &MacShareMenuViewModel::recordingService()
{
    if (!m_services.recordingService) {
        m_services.recordingService = ServiceContainer::shared().resolve(servicekey::recordingService);
    }
    return *m_services.recordingService;
}

// Returns a shared owner instead of a reference, so that runAccessChange can hold the repository
// for a request that outlives the model.
std::shared_ptr<RecordingsRepository> MacShareMenuViewModel::recordingsRepository()
{
    if (!m_services.recordingsRepository) {
        m_services.recordingsRepository = ServiceContainer::shared().resolve(servicekey::recordingsRepository);
    }
    return m_services.recordingsRepository;
}

void MacShareMenuViewModel::setShareErrorMessage(const std::optional<QString> &message)
{
    // Clearing a message that is already absent emits nothing, so callers can reset it freely.
    if (m_shareErrorMessage != message) {
        m_shareErrorMessage = message;
        Q_EMIT shareErrorMessageChanged();
    }
}

// load and submitShare clear the field directly instead of calling this, and rely on the
// stateChanged they emit later.
void MacShareMenuViewModel::setEnteredEmails(const QString &text)
{
    if (m_enteredEmails != text) {
        m_enteredEmails = text;
        Q_EMIT stateChanged();
    }
}

std::optional<QString> MacShareMenuViewModel::shareRecordingId(const Recording &recording)
{
    // Only an absent recordingId falls back to id. A present but blank one trims to an empty text,
    // and the note then counts as having no id.
    const QString shareId = recording.recordingId.value_or(recording.id).trimmed();
    return shareId.isEmpty() ? std::nullopt : std::optional(shareId);
}

// The slug is dropped for selectedUsers, so one left over from an earlier publication is not shown
// with private access.
void MacShareMenuViewModel::showAccessMode(AccessMode mode, const std::optional<QString> &publicSlug)
{
    m_currentAccessMode = mode;
    m_publicSlug = mode == AccessMode::everyone ? publicSlug : std::nullopt;
}

// Takes over what the service reported and leaves the desired and shown modes alone; callers align
// those themselves. It also forgets the user's pick, so a caller that wants to keep it must set
// the flag again.
void MacShareMenuViewModel::applyConfirmedState(const Recording &recording)
{
    m_confirmedAccessMode = accessModeOf(recording);
    m_confirmedPublicSlug = recording.publicSlug;
    m_currentRecordingHasPublicSlugKey = recording.hasPublicSlugKey();
    m_hasUserSelectedAccessMode = false;
}

void MacShareMenuViewModel::applyPublicShareState(const Recording &recording, bool keepUserSelection)
{
    // With a pick to keep, only the confirmed side moves. If the user chose everyone and the
    // recording is private, confirmed becomes selectedUsers while desired and shown stay everyone.
    if (keepUserSelection && m_hasUserSelectedAccessMode) {
        applyConfirmedState(recording);
        // applyConfirmedState has just cleared this flag; left cleared, the next load of the same
        // note would overwrite the user's pick.
        m_hasUserSelectedAccessMode = true;
        m_hasLoadedPublicShareState = true;
        Q_EMIT stateChanged();
        return;
    }
    applyConfirmedState(recording);
    // The confirmed mode is shown until the user picks another: showing everyone access for a private
    // note would make the next copy of its link publish it.
    m_desiredAccessMode = m_confirmedAccessMode;
    showAccessMode(m_desiredAccessMode, m_confirmedPublicSlug);
    m_hasLoadedPublicShareState = true;
    Q_EMIT stateChanged();
}

void MacShareMenuViewModel::dropPerNoteRequests()
{
    // The dropped change still runs on the service; its answer finds itself no longer current.
    m_pendingAccess.reset();
    // Without its tag, a copyLink still waiting gives up before it writes the old note's link to
    // the clipboard. No signal is sent from here; both callers emit stateChanged afterwards.
    m_activeCopyLinkRequestId.reset();
    m_isCopyingLink = false;
}

QCoro::Task<void> MacShareMenuViewModel::load(Recording recording, bool forceRefresh)
{
    const std::optional<QString> shareId = shareRecordingId(recording);
    if (!shareId) {
        m_currentRecordingId.reset();
        m_publicSlug.reset();
        m_currentRecordingHasPublicSlugKey = false;
        m_hasUserSelectedAccessMode = false;
        m_sharedUsers.clear();
        m_hasLoadedSharedUsers = false;
        setShareErrorMessage(u"Recording ID not available"_s);
        Q_EMIT stateChanged();
        co_return;
    }
    // Both flags are worked out before the lines below overwrite what they read: the id is
    // replaced next, and applyPublicShareState sets m_hasLoadedPublicShareState, which would hide
    // that nothing had been loaded yet.
    const bool sameNote = m_currentRecordingId == shareId;
    const bool fetch = !sameNote || forceRefresh || !m_hasLoadedPublicShareState;
    m_currentRecordingId = shareId;
    if (!sameNote) {
        dropPerNoteRequests();
        m_enteredEmails.clear();
        m_sharedUsers.clear();
        m_hasLoadedSharedUsers = false;
        setShareErrorMessage(std::nullopt);
        applyPublicShareState(recording);
    } else if (!m_pendingAccess) {
        // Skipped while an access change runs: its answer will set the confirmed state, and this
        // recording may still describe the note as it was before.
        applyPublicShareState(recording, true);
    }
    Q_EMIT stateChanged();
    if (fetch) {
        auto refreshing = refreshSharedUsers();
        co_await std::move(refreshing);
    }
}

QCoro::Task<void> MacShareMenuViewModel::loadPublicShareState(Recording recording)
{
    const std::optional<QString> shareId = shareRecordingId(recording);
    if (!shareId) {
        m_currentRecordingId.reset();
        m_publicSlug.reset();
        // Makes canCopyLink answer false until applyPublicShareState has run again.
        m_hasLoadedPublicShareState = false;
        m_currentRecordingHasPublicSlugKey = false;
        m_hasUserSelectedAccessMode = false;
        setShareErrorMessage(u"Recording ID not available"_s);
        Q_EMIT stateChanged();
        co_return;
    }
    const bool sameNote = m_currentRecordingId == shareId;
    if (!sameNote) {
        m_currentRecordingId = shareId;
        dropPerNoteRequests();
        setShareErrorMessage(std::nullopt);
    }
    // For another note the slot was emptied just above, so its state is applied here, and sameNote
    // being false discards the pick made for the previous note.
    if (!m_pendingAccess) {
        applyPublicShareState(recording, sameNote);
    }
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> MacShareMenuViewModel::refreshSharedUsers()
{
    if (!m_currentRecordingId) {
        co_return;
    }
    // A copy is needed because the member can change during the request; comparing the two
    // afterwards shows whether the note was switched.
    const QString shareId = *m_currentRecordingId;
    const QPointer<MacShareMenuViewModel> self(this);
    m_isLoadingSharedUsers = true;
    Q_EMIT stateChanged();
    try {
        auto fetching = recordingService().fetchSharedUsers(shareId);
        QList<SharedUser> users = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        // An answer for a note the model no longer shows would list the wrong people.
        if (m_currentRecordingId == shareId) {
            m_sharedUsers = std::move(users);
            m_hasLoadedSharedUsers = true;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        // A cancelled request leaves message and flag as they were. Any other failure for the same
        // note counts as loaded too, with the list unchanged and the message telling what went
        // wrong.
        if (!isCancelledRequest(error) && m_currentRecordingId == shareId) {
            m_hasLoadedSharedUsers = true;
            setShareErrorMessage(describeError(error));
        }
    }
    m_isLoadingSharedUsers = false;
    Q_EMIT stateChanged();
}

// Keeps order and duplicates and does not check the form of an address: "abc" is passed on as
// typed.
QStringList MacShareMenuViewModel::parseEmails(const QString &text)
{
    static const QRegularExpression separators(u"[,;\\n]"_s);
    QStringList emails;
    // A carriage return directly before a line feed belongs to it and is no separator on its own.
    QString normalised = text;
    normalised.replace(u"\r\n"_s, u"\r"_s);
    for (const QString &piece : normalised.split(separators, Qt::SkipEmptyParts)) {
        const QString email = piece.trimmed();
        // SkipEmptyParts drops only pieces of length zero. In "a, ;b" the middle piece is a single
        // space, which this test leaves out, so the result is "a" and "b".
        if (!email.isEmpty()) {
            emails.append(email);
        }
    }
    return emails;
}

QCoro::Task<void> MacShareMenuViewModel::submitShare()
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        co_return;
    }
    // Parsed before any state changes, so the early return for an empty list leaves the submitting
    // flag untouched.
    const QStringList emails = parseEmails(m_enteredEmails);
    if (emails.isEmpty()) {
        setShareErrorMessage(u"Enter at least one email"_s);
        co_return;
    }
    const QPointer<MacShareMenuViewModel> self(this);
    m_isSubmittingShare = true;
    Q_EMIT stateChanged();
    try {
        auto sharing = recordingService().shareRecording(*m_currentRecordingId, emails);
        co_await std::move(sharing);
        if (!self) {
            co_return;
        }
        // Cleared only once the service has accepted the request, so a failed one leaves the typed
        // addresses in place for another try.
        m_enteredEmails.clear();
        // Has to come before the refresh: refreshSharedUsers catches its own failures and reports
        // them in this message, which clearing it later would erase.
        setShareErrorMessage(std::nullopt);
        auto refreshing = refreshSharedUsers();
        co_await std::move(refreshing);
        if (!self) {
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        if (!isCancelledRequest(error)) {
            setShareErrorMessage(describeError(error));
        }
    }
    m_isSubmittingShare = false;
    Q_EMIT stateChanged();
}

// The user is taken by value because refreshSharedUsers replaces m_sharedUsers, and a reference
// into that list would dangle after the first suspension.
QCoro::Task<void> MacShareMenuViewModel::revoke(SharedUser user)
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        co_return;
    }
    const QPointer<MacShareMenuViewModel> self(this);
    m_revokingEmail = user.email;
    Q_EMIT stateChanged();
    try {
        auto revoking = recordingService().revokeShare(*m_currentRecordingId, user.email);
        co_await std::move(revoking);
        if (!self) {
            co_return;
        }
        // Cleared ahead of the refresh, as in submitShare, so that a message set by a failing
        // refresh survives.
        setShareErrorMessage(std::nullopt);
        auto refreshing = refreshSharedUsers();
        co_await std::move(refreshing);
        if (!self) {
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        if (!isCancelledRequest(error)) {
            setShareErrorMessage(describeError(error));
        }
    }
    m_revokingEmail.reset();
    Q_EMIT stateChanged();
}

QCoro::Task<void> MacShareMenuViewModel::selectAccessMode(AccessMode mode)
{
    // Compared with the shown mode, not the confirmed one, so picking the same mode again while
    // its change is still running does nothing.
    if (mode == m_currentAccessMode) {
        co_return;
    }
    // A copy under way was meant for the previous mode's link; without its tag it ends with false
    // and leaves the clipboard alone.
    m_activeCopyLinkRequestId.reset();
    m_isCopyingLink = false;
    m_hasUserSelectedAccessMode = true;
    m_desiredAccessMode = mode;
    m_currentAccessMode = mode;
    if (mode == AccessMode::selectedUsers) {
        m_publicSlug.reset();
    }
    setShareErrorMessage(std::nullopt);
    // Going private is forced, so the request is sent even if the confirmed mode is already
    // selectedUsers. Going public is requested at once only when the recording has the slug key;
    // otherwise the mode is just shown, and ensurePublicAccess publishes the note when copyLink
    // runs.
    if (mode == AccessMode::selectedUsers) {
        applyDesiredAccessMode(true);
    } else if (m_currentRecordingHasPublicSlugKey) {
        applyDesiredAccessMode(false);
    }
    Q_EMIT stateChanged();
    co_return;
}

void MacShareMenuViewModel::applyDesiredAccessMode(bool force)
{
    // Returning while a change is pending loses nothing: m_desiredAccessMode already holds the new
    // pick, and completeAccessChange compares it with the mode it had requested.
    if (m_pendingAccess || (!force && m_desiredAccessMode == m_confirmedAccessMode)) {
        return;
    }
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        // With no note to change, the pick is rolled back to the confirmed state.
        m_desiredAccessMode = m_confirmedAccessMode;
        m_currentAccessMode = m_confirmedAccessMode;
        m_publicSlug = m_confirmedPublicSlug;
        Q_EMIT stateChanged();
        return;
    }
    const QString status = m_desiredAccessMode == AccessMode::everyone ? u"public"_s : u"private"_s;
    // Shared because the running request and any waiting copy still read its outcome after
    // m_pendingAccess has let go of it.
    auto pending = std::make_shared<PendingAccess>();
    pending->tag = QUuid::createUuid();
    pending->shareId = *m_currentRecordingId;
    pending->requestedMode = m_desiredAccessMode;
    // The slot must be filled before the task starts. A QCoro task runs at once up to its first
    // suspension, and completeAccessChange accepts an answer only if the slot holds that same
    // change.
    m_pendingAccess = pending;
    startDetached(runAccessChange(this, recordingsRepository(), pending, status));
}

// Static, with its parameters held by value, so it touches no member until it has checked self;
// the request runs to its end even if the model is destroyed meanwhile.
QCoro::Task<void> MacShareMenuViewModel::runAccessChange(QPointer<MacShareMenuViewModel> self,
    std::shared_ptr<RecordingsRepository> repository, std::shared_ptr<PendingAccess> pending, QString status)
{
    std::optional<Recording> updated;
    try {
        auto toggling = repository->togglePublicShare(pending->shareId, status);
        updated = co_await std::move(toggling);
    } catch (const std::exception &) {
        // Handed to the model and to every copy waiting for this change.
        pending->error = std::current_exception();
    }
    // Set before the model is told, because copies woken by accessChangeSettled read this flag to
    // see whether their change is done.
    pending->finished = true;
    if (self) {
        self->completeAccessChange(pending, updated);
    }
}

void MacShareMenuViewModel::completeAccessChange(
    const std::shared_ptr<PendingAccess> &pending, const std::optional<Recording> &updated)
{
    // After a switch to another note the slot is empty or holds a different change, so the late
    // answer alters no state and only the final signal is sent.
    const bool current = m_pendingAccess == pending && m_currentRecordingId == pending->shareId;
    if (current) {
        // Emptied first, as applyDesiredAccessMode returns at once while the slot is taken and the
        // follow-up below would never start.
        m_pendingAccess.reset();
        if (updated) {
            applyConfirmedState(*updated);
            // Shows the desired mode, not the confirmed one, so a pick made during the request
            // stays visible. Say everyone was requested and the user then chose selectedUsers: the
            // answer confirms everyone, selectedUsers stays shown without a slug, and the check
            // below sends a "private" request.
            showAccessMode(m_desiredAccessMode, m_confirmedPublicSlug);
            setShareErrorMessage(std::nullopt);
        } else if (pending->error) {
            try {
                std::rethrow_exception(pending->error);
            } catch (const std::exception &error) {
                if (!isCancelledRequest(error)) {
                    setShareErrorMessage(describeError(error));
                }
            }
            // A failure, cancelled or not, discards every unconfirmed pick. If everyone failed on
            // a private note, desired becomes selectedUsers and differs from the requested mode,
            // yet applyDesiredAccessMode(false) returns because it now equals the confirmed one,
            // so nothing is retried.
            m_desiredAccessMode = m_confirmedAccessMode;
            m_currentAccessMode = m_confirmedAccessMode;
            m_publicSlug = m_confirmedPublicSlug;
            m_hasUserSelectedAccessMode = false;
        }
        // A follow-up change only for a mode picked while this one ran: the service's answer itself
        // (published without a slug, say) never starts another request.
        if (m_desiredAccessMode != pending->requestedMode) {
            applyDesiredAccessMode(false);
        }
        Q_EMIT stateChanged();
    }
    // Sent last, so that a waiting copy finds either an empty slot or the follow-up change already
    // in it.
    Q_EMIT accessChangeSettled();
}

QCoro::Task<void> MacShareMenuViewModel::awaitPendingAccessChanges()
{
    const QPointer<MacShareMenuViewModel> self(this);
    // Loops because a finished change can start a follow-up that fills the slot again.
    while (self && m_pendingAccess) {
        // Held locally, since completeAccessChange empties the slot before the waiter wakes and
        // the outcome is still needed.
        const std::shared_ptr<PendingAccess> pending = m_pendingAccess;
        if (!pending->finished) {
            // The signal may belong to another, dropped change. In that case finished is still
            // false, and the loop checks the slot once more.
            auto settled = waitForSignal(this, &MacShareMenuViewModel::accessChangeSettled, CancellationToken {});
            co_await std::move(settled);
        }
        // Passes the failure on, so a copy that depended on this change fails with the same error.
        if (pending->finished && pending->error) {
            std::rethrow_exception(pending->error);
        }
    }
    if (!self) {
        throw CancelledError();
    }
}

QCoro::Task<void> MacShareMenuViewModel::ensurePublicAccess()
{
    const QPointer<MacShareMenuViewModel> self(this);
    auto waiting = awaitPendingAccessChanges();
    co_await std::move(waiting);
    // No self check is needed first, because awaitPendingAccessChanges throws CancelledError when
    // the model has gone. A confirmed public note whose shown slug is blank still goes to the
    // service again.
    if (m_confirmedAccessMode == AccessMode::everyone && !isBlank(m_publicSlug)) {
        co_return;
    }
    if (!m_currentRecordingId) {
        throw ShareActionError(ShareActionError::Kind::missingRecordingId);
    }
    auto toggling = recordingsRepository()->togglePublicShare(*m_currentRecordingId, u"public"_s);
    const Recording updated = co_await std::move(toggling);
    if (!self) {
        throw CancelledError();
    }
    // The answer is applied before it is judged. If the service reports the note as published with
    // an empty slug, accessModeOf yields selectedUsers, the model shows that, and the copy fails
    // with missingPublicSlug.
    applyConfirmedState(updated);
    m_desiredAccessMode = m_confirmedAccessMode;
    showAccessMode(m_confirmedAccessMode, updated.publicSlug);
    Q_EMIT stateChanged();
    if (m_confirmedAccessMode != AccessMode::everyone || isBlank(updated.publicSlug)) {
        throw ShareActionError(ShareActionError::Kind::missingPublicSlug);
    }
}

QCoro::Task<void> MacShareMenuViewModel::ensurePrivateAccess()
{
    const QPointer<MacShareMenuViewModel> self(this);
    auto waiting = awaitPendingAccessChanges();
    co_await std::move(waiting);
    // An already private note needs no request, so copying its link leaves the service untouched.
    if (m_confirmedAccessMode == AccessMode::selectedUsers) {
        co_return;
    }
    if (!m_currentRecordingId) {
        throw ShareActionError(ShareActionError::Kind::missingRecordingId);
    }
    auto toggling = recordingsRepository()->togglePublicShare(*m_currentRecordingId, u"private"_s);
    const Recording updated = co_await std::move(toggling);
    if (!self) {
        throw CancelledError();
    }
    applyConfirmedState(updated);
    // Unlike ensurePublicAccess, this shows selectedUsers whatever the answer says and throws
    // nothing over it: the link for this mode is built from the note's id and needs no slug.
    m_desiredAccessMode = AccessMode::selectedUsers;
    showAccessMode(AccessMode::selectedUsers, std::nullopt);
    Q_EMIT stateChanged();
}

// Only the newest copy may clear the busy flag. An older one that ends after a second began
// carries another tag and changes nothing.
void MacShareMenuViewModel::finishCopyLinkRequest(const QUuid &tag)
{
    if (m_activeCopyLinkRequestId == tag) {
        m_activeCopyLinkRequestId.reset();
        m_isCopyingLink = false;
        Q_EMIT stateChanged();
    }
}

// Reached only once a complete link exists, so a failed attempt leaves the clipboard's content
// alone. The constant true lets copyNoteLink return the call directly.
bool MacShareMenuViewModel::writeLink(const QString &link)
{
    m_writeClipboard(link);
    setShareErrorMessage(std::nullopt);
    return true;
}

QCoro::Task<bool> MacShareMenuViewModel::copyLink()
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        co_return false;
    }
    const QString shareId = *m_currentRecordingId;
    // Storing a new tag supersedes any earlier copy, which notices the difference after its wait.
    const QUuid tag = QUuid::createUuid();
    const QPointer<MacShareMenuViewModel> self(this);
    m_activeCopyLinkRequestId = tag;
    m_isCopyingLink = true;
    Q_EMIT stateChanged();
    try {
        // The shown mode decides which access the service is brought to, before any link is built.
        auto ensuring = m_currentAccessMode == AccessMode::everyone ? ensurePublicAccess() : ensurePrivateAccess();
        co_await std::move(ensuring);
    } catch (const std::exception &error) {
        if (!self) {
            co_return false;
        }
        if (!isCancelledRequest(error)) {
            setShareErrorMessage(describeError(error));
        }
        finishCopyLinkRequest(tag);
        co_return false;
    }
    if (!self) {
        co_return false;
    }
    // A newer copy, a mode pick or another note took over during the wait. It returns without a
    // message and leaves the busy flag to whatever replaced the tag.
    if (m_activeCopyLinkRequestId != tag) {
        co_return false;
    }
    try {
        QString link;
        if (m_currentAccessMode == AccessMode::selectedUsers) {
            link = m_webAppURL + u"/notes/"_s + pathSegment(shareId);
        } else if (!isBlank(m_publicSlug)) {
            // Trimmed because isBlank accepts a slug with spaces around it: " abc " is used as
            // "abc". The slashes come from here, which is why m_webAppURL must not end in one.
            link = m_webAppURL + u"/s/"_s + pathSegment(m_publicSlug->trimmed());
        } else {
            throw ShareActionError(ShareActionError::Kind::missingPublicSlug);
        }
        writeLink(link);
    } catch (const Error &error) {
        setShareErrorMessage(error.errorDescription());
        finishCopyLinkRequest(tag);
        co_return false;
    }
    finishCopyLinkRequest(tag);
    co_return true;
}

// Sets no tag and waits for nothing, so a copyLink already running goes on undisturbed.
bool MacShareMenuViewModel::copyNoteLink()
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        return false;
    }
    try {
        return writeLink(m_webAppURL + u"/notes/"_s + pathSegment(*m_currentRecordingId));
    } catch (const Error &error) {
        setShareErrorMessage(error.errorDescription());
        return false;
    }
}

bool MacShareMenuViewModel::canCopyLink() const
{
    // If everyone was picked on a note still confirmed as selectedUsers, the modes differ and the
    // answer is false. copyLink does not consult this method; it settles the access itself.
    if (!m_hasLoadedPublicShareState || m_pendingAccess || m_currentAccessMode != m_confirmedAccessMode) {
        return false;
    }
    return m_currentAccessMode == AccessMode::selectedUsers || !isBlank(m_publicSlug);
}

// Looser than canCopyLink, as it asks for neither a slug nor a confirmation: picking everyone on a
// private note makes it true at once. If that change then fails, the shown mode returns to
// selectedUsers and the answer is false again.
bool MacShareMenuViewModel::isEveryoneAccessEffective() const
{
    return m_currentAccessMode == AccessMode::everyone
        && (m_confirmedAccessMode == AccessMode::everyone || m_currentRecordingHasPublicSlugKey
            || m_hasUserSelectedAccessMode);
}

} // namespace kestrelune
