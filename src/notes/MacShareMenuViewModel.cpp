#include "notes/MacShareMenuViewModel.h"

#include "foundation/APIClient.h"
#include "platform/Error.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

MacShareMenuViewModel::MacShareMenuViewModel(
    QString webAppURL, std::function<void(const QString &)> writeClipboard, QObject *parent)
    : QObject(parent)
    , m_webAppURL(std::move(webAppURL))
    , m_writeClipboard(std::move(writeClipboard))
{
}

QString MacShareMenuViewModel::rawValue(AccessMode mode)
{
    return mode == AccessMode::everyone ? u"Share with everyone"_s : u"Share with selected users"_s;
}

void MacShareMenuViewModel::setShareErrorMessage(const std::optional<QString> &message)
{
    if (m_shareErrorMessage != message) {
        m_shareErrorMessage = message;
        Q_EMIT shareErrorMessageChanged();
    }
}

QCoro::Task<void> MacShareMenuViewModel::loadPublicShareState(Recording recording)
{
    const QString shareId = recording.recordingId.value_or(recording.id).trimmed();
    if (shareId.isEmpty()) {
        m_currentRecordingId.reset();
        m_publicSlug.reset();
        m_hasLoadedPublicShareState = false;
        setShareErrorMessage(u"Recording ID not available"_s);
        co_return;
    }
    if (m_currentRecordingId != shareId) {
        m_currentRecordingId = shareId;
        m_isCopyingLink = false;
        setShareErrorMessage(std::nullopt);
    }
    m_publicSlug = recording.publicSlug;
    // Public only when the service says the note is published under a slug: a slug alone is what an
    // earlier publication left behind.
    m_currentAccessMode
        = recording.isPublished && !isBlank(recording.publicSlug) ? AccessMode::everyone : AccessMode::selectedUsers;
    m_hasLoadedPublicShareState = true;
    co_return;
}

bool MacShareMenuViewModel::canCopyLink() const
{
    if (!m_hasLoadedPublicShareState) {
        return false;
    }
    return m_currentAccessMode == AccessMode::selectedUsers || !isBlank(m_publicSlug);
}

QCoro::Task<bool> MacShareMenuViewModel::copyLink()
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        co_return false;
    }
    if (m_currentAccessMode == AccessMode::everyone && isBlank(m_publicSlug)) {
        setShareErrorMessage(u"Failed to generate public share link"_s);
        co_return false;
    }
    try {
        m_writeClipboard(m_currentAccessMode == AccessMode::everyone
                ? m_webAppURL + u"/s/"_s + pathSegment(m_publicSlug->trimmed())
                : m_webAppURL + u"/notes/"_s + pathSegment(*m_currentRecordingId));
    } catch (const Error &error) {
        setShareErrorMessage(error.errorDescription());
        co_return false;
    }
    setShareErrorMessage(std::nullopt);
    co_return true;
}

bool MacShareMenuViewModel::copyPrivateLink()
{
    if (!m_currentRecordingId) {
        setShareErrorMessage(u"Recording ID not available"_s);
        return false;
    }
    try {
        m_writeClipboard(m_webAppURL + u"/notes/"_s + pathSegment(*m_currentRecordingId));
    } catch (const Error &error) {
        setShareErrorMessage(error.errorDescription());
        return false;
    }
    setShareErrorMessage(std::nullopt);
    return true;
}

} // namespace kestrelune
