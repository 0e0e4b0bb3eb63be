/*
 * Lays out, paints and hit-tests one note of the notes list and runs the actions started on it.
 * Height, painting and hit testing all take their rectangles from geometry(), so what is drawn is
 * also what is clicked. New inputs and session changes replace the state, drop the cached height
 * and then emit a signal. Actions run as detached coroutines that hold the row weakly and check it
 * before touching it again after a wait. Painting also records when content changed, which times
 * the fades and lets isAnimating() tell whether more frames are needed.
 */
#include "ui/notes/RecordingRow.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppLogger.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/FlowerShape.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/notes/DurationPill.h"
#include "ui/notes/RecordingPreview.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

constexpr int recordingRowPadding = 16;
constexpr int recordingTitleBelow = 8;
constexpr int contentBelow = 16;
// Fitting, measuring and painting the preview all use this limit; if they differed, the text would
// not match the height kept for it.
constexpr int previewLineLimit = 3;
constexpr int menuButtonSize = 24;
constexpr int footerSpacing = 8;
constexpr int statusIconSize = 14;
constexpr int statusIconFrame = 16;
constexpr int loadingDotSize = 14;
constexpr int retryBelow = 4;

// Measuring and painting both take their fonts from these functions, so a font changed here keeps
// heights, link areas and drawn text in step.
QFont recordingTitleFont()
{
    return systemFont(17, QFont::Bold);
}
QFont bodyFont()
{
    return systemFont(13);
}
QFont statusFont()
{
    return systemFont(13, QFont::Medium);
}
QFont subheadlineFont()
{
    return systemFont(12);
}
QFont retryFont()
{
    return systemFont(12, QFont::DemiBold);
}
QFont copiedFont()
{
    return systemFont(12);
}

// A word of a laid-out text: its first UTF-16 position and length. White space belongs to no word.
struct WordRange {
    int start = 0;
    int length = 0;
};

// Steps by grapheme and judges each by its first character, so a combined character stays whole
// within its word. "Hi  you" gives the ranges {0, 2} and {4, 3}; an empty text gives none.
QList<WordRange> wordRangesOf(const QString &text)
{
    QList<WordRange> ranges;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    bool inside = false;
    while (graphemes.toNextBoundary() >= 0) {
        const int end = int(graphemes.position());
        if (text.at(start).isSpace()) {
            inside = false;
        } else if (inside) {
            ranges.last().length = end - ranges.last().start;
        } else {
            ranges.append(WordRange { start, end - start });
            inside = true;
        }
        start = end;
    }
    return ranges;
}

// Wraps the text into the width; at most `maximumLines` when given. Returns the height.
qreal layOutText(QTextLayout &layout, qreal width, int maximumLines = 0)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read, since it decides which characters the
        // line takes.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // Lines are counted only under a limit. Stopping here leaves the rest of the text out of
        // the layout, which is how fittedPreview() notices that it did not fit.
        if (maximumLines > 0 && ++lines == maximumLines) {
            break;
        }
    }
    layout.endLayout();
    return y;
}

// The text that fits in three lines of the width, cut at a word with "…" when it does not.
QString fittedPreview(const QString &text, qreal width)
{
    const QFont font = bodyFont();
    QTextLayout layout(text, font);
    layOutText(layout, width, previewLineLimit);
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    // The line count is tested first so that no line is read from a layout without lines.
    if (layout.lineCount() == 0 || last.textStart() + last.textLength() >= text.size()) {
        return text;
    }
    const QFontMetricsF metrics(font);
    const QString lastLine = text.mid(last.textStart());
    // Full lines before the last stay as they are, and all the remaining text is elided into one
    // line. That line gets one pixel less than the width because the result is wrapped again at
    // full width, where rounding could otherwise push its end onto a line beyond the limit.
    return text.left(last.textStart()) + metrics.elidedText(lastLine, Qt::ElideRight, width - 1);
}

// Draws the laid-out text word by word, each at its own opacity.
void drawWords(QPainter &painter, const QTextLayout &layout, const QPointF &origin, const QList<WordRange> &words,
    const std::function<double(int)> &opacityOf)
{
    // Word opacities multiply the painter's own, so a reveal inside a half-faded content area
    // stays half as strong. The old value is put back at the end for whatever is drawn next.
    const qreal base = painter.opacity();
    for (int index = 0; index < words.size(); ++index) {
        const double opacity = opacityOf(index);
        // Words not yet revealed are skipped, which saves shaping glyphs that would not be seen.
        if (opacity <= 0) {
            continue;
        }
        painter.setOpacity(base * opacity);
        for (const QGlyphRun &run : layout.glyphRuns(words.at(index).start, words.at(index).length)) {
            painter.drawGlyphRun(origin, run);
        }
    }
    painter.setOpacity(base);
}

QColor greenOf(Appearance appearance)
{
    return assetcolors::accentGreen().color(appearance);
}

double seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The keyed ease-out of the reveal, as a fraction of its length.
double easeOut(double fraction)
{
    // Built once, on first use. The clamp keeps a finished reveal at its end: a fraction of 1.7
    // counts as 1.
    static const QEasingCurve curve = [] {
        QEasingCurve bezier(QEasingCurve::BezierSpline);
        bezier.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return bezier;
    }();
    return curve.valueForProgress(std::clamp(fraction, 0.0, 1.0));
}

} // namespace

// The places of a row's parts, relative to its top left corner. Parts the row does not show keep a
// null rectangle, which contains no point. The preview is the whole capped text, while the fitted
// one is what three lines of this width can hold.
struct RecordingRow::Geometry {
    int height = 0;
    QRect title;
    Content content = Content::empty;
    std::optional<QString> preview;
    QString fittedPreview;
    QRect contentArea;
    QRect retryButton;
    QRect generateLink;
    bool hasFooter = false;
    QRect footer;
    QRect pill;
    QRect menuButton;
};

RecordingRow::RecordingRow(Inputs inputs, std::shared_ptr<Services> services, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_signature(m_inputs.recording.contentSignature())
    , m_services(std::move(services))
{
    // The callback holds the row weakly because it may be called when the row is already gone.
    const QPointer<RecordingRow> self(this);
    m_sessionSubscription = m_services->activeRecordingSessionStore->subscribe(
        [self](const ActiveRecordingSessionStore::Sessions &sessions) {
            if (!self) {
                return;
            }
            // A note missing from the sessions has no active session, which clears the flags of an
            // earlier one. The lookup goes by the row's id, not by serviceIdentity().
            const auto found = sessions.constFind(self->m_inputs.recording.id);
            self->applySession(
                found == sessions.constEnd() ? std::nullopt : std::optional<ActiveRecordingSession>(found.value()));
        });
    updateDurationPill();
}

// Brings the pill in line with the recording: removes it, updates the one there is, or creates it.
// An existing pill is kept, so it does not lose its state when the note changes.
void RecordingRow::updateDurationPill()
{
    if (!recordingRow::hasDurationPill(m_inputs.recording)) {
        // The member is nulled before the pill is destroyed, so nothing can reach a dying pill
        // through it; without a pill this does nothing.
        delete std::exchange(m_durationPill, nullptr);
        return;
    }
    if (m_durationPill != nullptr) {
        m_durationPill->setRecording(m_inputs.recording);
        return;
    }
    m_durationPill = new DurationPill(m_inputs.recording,
        { m_services->activeRecordingSessionStore, m_services->audioPlaybackManager, m_services->recordingViewModel },
        this);
    connect(m_durationPill, &DurationPill::changed, this, &RecordingRow::changed);
}

RecordingRow::~RecordingRow()
{
    m_copyLinkResetTask.cancel();
}

// Returns whether anything changed. With an equal signature and equal flags the new inputs are
// dropped and no signal is sent, so the list can pass them on every sync at little cost.
bool RecordingRow::setInputs(const Inputs &inputs)
{
    QString signature = inputs.recording.contentSignature();
    if (signature == m_signature && inputs.isCurrentActiveRecording == m_inputs.isCurrentActiveRecording
        && inputs.regenerationState == m_inputs.regenerationState
        && inputs.isTogglingRecordingType == m_inputs.isTogglingRecordingType) {
        return false;
    }
    m_signature = std::move(signature);
    // The identity and the title are read before the inputs are replaced, since both are worked
    // out from them.
    const QString oldIdentity = serviceIdentity();
    const QString oldTitle = displayTitle();
    m_inputs = inputs;
    // The copy-link feedback belongs to the former note's link, so neither it nor its pending
    // reset may carry over to another one.
    if (serviceIdentity() != oldIdentity) {
        m_copyLinkResetTask.cancel();
        m_copyLinkResetTask = TaskHandle();
        m_copyLinkStatus = CopyLinkStatus::idle;
    }
    // A title is revealed word by word only when it replaces one already painted; a row's first
    // title shows at once.
    if (m_titlePainted && displayTitle() != oldTitle) {
        m_titleRevealStart = now();
    }
    updateDurationPill();
    // The cached height goes before the signal, so a listener that measures the row straight away
    // gets the new height.
    invalidateHeight();
    Q_EMIT heightChanged();
    return true;
}

// The id that deleting and retrying an upload use: the recording's own recordingId when it has
// one, else the id of the list entry.
QString RecordingRow::serviceIdentity() const
{
    return m_inputs.recording.recordingId.value_or(m_inputs.recording.id);
}

std::chrono::milliseconds RecordingRow::now() const
{
    return m_services->clock->now();
}

QString RecordingRow::displayTitle() const
{
    return recordingRow::displayTitle(m_inputs.recording, m_inputs.isCurrentActiveRecording);
}

bool RecordingRow::isReadyToProcess() const
{
    // A missing model or a model without a user both count as signed out.
    const bool hasUser = m_services->authViewModel != nullptr && m_services->authViewModel->currentUser().has_value();
    return recordingRow::isReadyToProcess(m_inputs.recording, hasUser, m_session.hasIncompleteProcessingSession);
}

bool RecordingRow::canShare() const
{
    return recordingRow::canShare(m_inputs.recording);
}

QString RecordingRow::dateText() const
{
    return recordingRow::dateText(
        m_inputs.recording.createdAt(), m_services->now ? m_services->now() : QDateTime::currentDateTime());
}

std::optional<QString> RecordingRow::contentMessage() const
{
    return recordingRow::contentMessage(
        m_inputs.recording, m_session, m_inputs.isTogglingRecordingType, m_inputs.regenerationState);
}

// The first match wins, so the order is the priority: a failed note offers the retry even when it
// has a transcript, and progress hides an existing preview. Without a preview, a note in a live
// status shows the pulsing dot and any other shows nothing.
RecordingRow::Content RecordingRow::content(const std::optional<QString> &preview) const
{
    if (recordingRow::isFailureStatus(m_inputs.recording.status)) {
        return Content::retryStrip;
    }
    if (isReadyToProcess()) {
        return Content::readyLine;
    }
    if (contentMessage()) {
        return Content::statusLine;
    }
    if (!preview) {
        return recordingRow::isLiveStatus(m_inputs.recording.status) ? Content::loadingPlaceholder : Content::empty;
    }
    return Content::preview;
}

// Hovering alters the painting but not the size, so the measured height stays and changed() is
// enough.
void RecordingRow::setHovering(bool hovering)
{
    if (m_isHovering != hovering) {
        m_isHovering = hovering;
        Q_EMIT changed();
    }
}

// Created on first use, since most of a row's life needs no sharing. The row owns it as its
// parent, and the error signal is connected just this once.
MacShareMenuViewModel &RecordingRow::shareViewModel()
{
    if (m_shareViewModel == nullptr) {
        m_shareViewModel = new MacShareMenuViewModel(m_services->webAppURL, m_services->writeClipboard, this);
        connect(
            m_shareViewModel, &MacShareMenuViewModel::shareErrorMessageChanged, this, &RecordingRow::shareErrorChanged);
    }
    return *m_shareViewModel;
}

// Compares with the last session received, not with the current flags. startContinuedProcessing()
// sets flags ahead of the store, and a repeated notice of the same session must not wipe them.
void RecordingRow::applySession(const std::optional<ActiveRecordingSession> &session)
{
    if (session == m_lastSession) {
        return;
    }
    m_lastSession = session;
    setSessionFlags(recordingRow::SessionFlags::of(session));
}

// The flags take part in choosing the content, and with it the height, so a real change means a
// new measurement.
void RecordingRow::setSessionFlags(const recordingRow::SessionFlags &flags)
{
    if (m_session == flags) {
        return;
    }
    m_session = flags;
    invalidateHeight();
    Q_EMIT heightChanged();
}

void RecordingRow::setCopyLinkStatus(CopyLinkStatus status)
{
    if (m_copyLinkStatus != status) {
        m_copyLinkStatus = status;
        Q_EMIT changed();
    }
}

// Shows the progress at once, before the repository has answered, and takes it back if the call
// fails.
void RecordingRow::startContinuedProcessing()
{
    // The flag set below makes a second click end here while the first request runs.
    if (m_session.hasIncompleteProcessingSession) {
        return;
    }
    recordingRow::SessionFlags flags = m_session;
    flags.hasIncompleteProcessingSession = true;
    flags.isContinuedProcessingSession = true;
    flags.activeSummaryStage = ActiveRecordingSummaryStage::transcribing;
    setSessionFlags(flags);
    // The coroutine takes its values as parameters rather than captures: parameters are copied
    // into its frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    startDetached([](QPointer<RecordingRow> self, std::shared_ptr<RecordingsRepository> repository,
                      Recording recording) -> QCoro::Task<void> {
        repository->trackContinuedProcessing(recording);
        try {
            co_await repository->continueProcessing(recording);
        } catch (...) {
            // The repository has put the note back as it was; the row only takes back its own guess.
            if (self) {
                // Starts from the flags as they are now, not from a copy saved earlier, so that
                // other changes received during the wait are kept.
                recordingRow::SessionFlags restored = self->m_session;
                restored.hasIncompleteProcessingSession = false;
                restored.isContinuedProcessingSession = false;
                restored.activeSummaryStage.reset();
                self->setSessionFlags(restored);
            }
        }
    }(QPointer(this), m_services->recordingsRepository, m_inputs.recording));
}

// A note not yet processed whose upload has not failed continues its processing. In the other
// cases, a processed note or a failed upload, the audio is handed over for upload again.
void RecordingRow::retry()
{
    if (!m_inputs.recording.isProcessed && !m_session.hasFailedUpload) {
        startContinuedProcessing();
        return;
    }
    // Without a handoff there is nothing to upload through, and the click has no effect.
    if (!m_services->recordingUploadHandoff) {
        return;
    }
    startDetached([](QPointer<RecordingRow> self, std::shared_ptr<RecordingUploadHandoff> handoff,
                      QString id) -> QCoro::Task<void> {
        // The outcome carries its error as a stored exception instead of throwing it, so it is
        // thrown again below to sort it by type.
        const RecordingUploadOutcome outcome = co_await handoff->retryUpload(id);
        if (!self || !outcome.error) {
            co_return;
        }
        // What keeps the note's audio from leaving this computer (a full disk, audio no longer here) is
        // told; a failure of the service leaves the note marked failed, as the upload's own does.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const RecordingRecoveryError &error) {
            Q_EMIT self->retryFailed(error.errorDescription());
        } catch (const RecordingServiceError &error) {
            Q_EMIT self->retryFailed(error.errorDescription());
        } catch (...) {
        }
    }(QPointer(this), m_services->recordingUploadHandoff, serviceIdentity()));
}

// Loads the sharing state, copies the link and shows the result in the footer until a delay has
// passed. A call during the loading indicator, or while the session blocks actions, is ignored.
void RecordingRow::startCopyLink()
{
    if (m_copyLinkStatus == CopyLinkStatus::loading || m_session.shouldDisableActionsForActiveSession) {
        return;
    }
    // The reset of an earlier copy is called off first; left running, it would clear the feedback
    // of this one too soon.
    m_copyLinkResetTask.cancel();
    m_copyLinkResetTask = TaskHandle();
    MacShareMenuViewModel &share = shareViewModel();
    startDetached([](QPointer<RecordingRow> self, QPointer<MacShareMenuViewModel> share,
                      Recording recording) -> QCoro::Task<void> {
        co_await share->loadPublicShareState(recording);
        // Either object may have been destroyed during the wait, so both are checked again after
        // each one.
        if (!self || !share) {
            co_return;
        }
        // The indicator appears only when the link still has to be made available. A link that can
        // be copied right away goes straight to the success text.
        if (!share->canCopyLink()) {
            self->setCopyLinkStatus(CopyLinkStatus::loading);
        }
        const bool copied = co_await share->copyLink();
        if (!self || !share) {
            co_return;
        }
        if (!copied) {
            self->m_lastCopiedLinkAccessMode.reset();
            self->setCopyLinkStatus(CopyLinkStatus::idle);
            co_return;
        }
        // The mode is stored before the status, because the footer needs both to choose between
        // the public and the private wording.
        self->m_lastCopiedLinkAccessMode = share->currentAccessMode();
        self->setCopyLinkStatus(CopyLinkStatus::success);
        self->m_copyLinkResetTask
            = TaskHandle([self, clock = self->m_services->clock](CancellationToken token) -> QCoro::Task<void> {
                  co_await clock->sleep(copyLinkResetDelay, token);
                  // A cancelled sleep must not reset anything, since by then the status may belong
                  // to a newer copy or another note.
                  if (self && !token.isCancelled()) {
                      self->m_lastCopiedLinkAccessMode.reset();
                      self->setCopyLinkStatus(CopyLinkStatus::idle);
                  }
              });
    }(QPointer(this), QPointer(&share), m_inputs.recording));
}

// Deletes nothing itself: it answers whether a deletion may be offered now, and confirmDelete()
// carries it out.
bool RecordingRow::requestDelete()
{
    return !m_isDeleting && !m_session.shouldDisableActionsForActiveSession;
}

void RecordingRow::confirmDelete()
{
    if (m_isDeleting) {
        return;
    }
    // Set before the request starts, so a second confirmation ends above and the footer shows the
    // spinner.
    m_isDeleting = true;
    Q_EMIT changed();
    // Repository, logger and id are handed over by value, so the deletion and its log entry
    // complete even if the row goes away meanwhile.
    startDetached([](QPointer<RecordingRow> self, std::shared_ptr<RecordingsRepository> repository,
                      std::shared_ptr<AppLogger> logger, QString id) -> QCoro::Task<void> {
        try {
            co_await repository->deleteRecording(id);
        } catch (...) {
            // The note stays in the list, which is all the user sees of a failed delete.
            if (logger) {
                logger->log(u"Failed to delete recording"_s, AppLogCategory::recording, AppLogLevel::error,
                    { { u"recordingId"_s, id }, { u"error"_s, describeError(std::current_exception()) } });
            }
        }
        // Reached after success and failure alike. A row whose note has left the list may be gone
        // by now; one that stays gets its menu dots back.
        if (self) {
            self->m_isDeleting = false;
            Q_EMIT self->changed();
        }
    }(QPointer(this), m_services->recordingsRepository, m_services->appLogger, serviceIdentity()));
}

void RecordingRow::disappear()
{
    m_copyLinkResetTask.cancel();
    m_copyLinkResetTask = TaskHandle();
}

// Works from top to bottom, with y as the top of the next part. It is computed anew for each paint
// and hit test, and height() alone keeps a result. Any change in here that affects the height
// needs a matching invalidateHeight() where its cause changes.
RecordingRow::Geometry RecordingRow::geometry(int width, RecordingPreview &previews)
{
    Geometry geometry;
    // Keeps the width positive in a very narrow list: a row 20 wide would otherwise get 20 - 32 =
    // -12.
    const int inner = std::max(1, width - 2 * recordingRowPadding);
    int y = recordingRowPadding;

    QTextLayout title(displayTitle(), recordingTitleFont());
    const int titleHeight = int(std::ceil(layOutText(title, inner)));
    // An empty title still takes the height of one line.
    geometry.title
        = QRect(recordingRowPadding, y, inner, std::max(titleHeight, QFontMetrics(recordingTitleFont()).height()));
    y += geometry.title.height() + recordingTitleBelow;

    // Copies the text out of the cache, so the replacement below leaves the cached preview as it
    // was.
    geometry.preview = previews.cachedPreview(m_inputs.recording);
    if (geometry.preview) {
        // A text layout breaks lines only at line separators; a line feed would join the summary's
        // items into one run of text. One character for one, so word offsets stay valid.
        geometry.preview->replace(u'\n', QChar::LineSeparator);
    }
    geometry.content = content(geometry.preview);
    const int bodyLine = QFontMetrics(bodyFont()).height();
    int contentHeight = 0;
    int below = contentBelow;
    switch (geometry.content) {
    case Content::retryStrip: {
        const QFontMetrics metrics(retryFont());
        // Padding, icon, gap, text and padding: 12 + 12 + 8 + text + 12. The painting places the
        // icon at 12 and the text at 32, so the numbers have to change together.
        const int buttonWidth = 12 + 12 + footerSpacing + metrics.horizontalAdvance(u"Retry"_s) + 12;
        contentHeight = std::max(metrics.height(), 14) + 16;
        geometry.retryButton = QRect(recordingRowPadding, y, buttonWidth, contentHeight);
        below = retryBelow;
        break;
    }
    case Content::readyLine: {
        contentHeight = bodyLine;
        const QFontMetrics metrics(bodyFont());
        // The link starts where this sentence ends, so the sentence must be the same, trailing
        // space included, as the one paintContent() draws.
        const int lead = metrics.horizontalAdvance(u"This recording is ready to process. "_s);
        geometry.generateLink = QRect(recordingRowPadding + lead, y,
            metrics.horizontalAdvance(recordingRow::generateButtonTitle(m_inputs.recording)), bodyLine);
        break;
    }
    case Content::statusLine:
        contentHeight = std::max(statusIconFrame, QFontMetrics(statusFont()).height());
        break;
    case Content::loadingPlaceholder:
        contentHeight = loadingDotSize;
        break;
    case Content::preview: {
        geometry.fittedPreview = fittedPreview(*geometry.preview, inner);
        // The fitted text is wrapped once more to learn its real height, which may be one, two or
        // three lines.
        QTextLayout layout(geometry.fittedPreview, bodyFont());
        contentHeight = std::max(bodyLine, int(std::ceil(layOutText(layout, inner, previewLineLimit))));
        break;
    }
    case Content::empty:
        // Empty content adds neither height nor gap, so the footer follows directly after the
        // space below the title.
        below = 0;
        break;
    }
    geometry.contentArea = QRect(recordingRowPadding, y, inner, contentHeight);
    y += contentHeight + below;

    // A row with the retry strip has no footer, and so no date, pill or menu button.
    geometry.hasFooter = geometry.content != Content::retryStrip;
    if (geometry.hasFooter) {
        geometry.footer = QRect(recordingRowPadding, y, inner, menuButtonSize);
        geometry.menuButton = QRect(recordingRowPadding + inner - menuButtonSize, y, menuButtonSize, menuButtonSize);
        if (m_durationPill != nullptr) {
            geometry.pill = QRect(recordingRowPadding, y + 1, m_durationPill->width(), DurationPill::height);
        }
        y += menuButtonSize;
    }
    // With a title 22 high and a one-line preview 16 high: 16 + 22 + 8 + 16 + 16 + 24 + 16 = 118.
    geometry.height = y + recordingRowPadding;
    return geometry;
}

// Remembers the height for one width. Another width replaces it, so asking for two widths in turn
// measures each time.
int RecordingRow::height(int width, RecordingPreview &previews)
{
    if (!m_measured || m_measured->width != width) {
        m_measured = MeasuredHeight { width, geometry(width, previews).height };
    }
    return m_measured->height;
}

// Reports a height already known for this width and never measures, so the caller can tell a real
// height from one it would have to estimate.
std::optional<int> RecordingRow::measuredHeight(int width) const
{
    if (m_measured && m_measured->width == width) {
        return m_measured->height;
    }
    return std::nullopt;
}

void RecordingRow::invalidateHeight()
{
    m_measured.reset();
}

// The rectangle is where the row stands and the point uses the same coordinates. Smaller targets
// are tested before the row itself, which takes whatever they leave.
RecordingRow::Target RecordingRow::targetAt(const QRect &rect, QPoint point, RecordingPreview &previews)
{
    if (!rect.contains(point)) {
        return Target::none;
    }
    const Geometry geometry = this->geometry(rect.width(), previews);
    const QPoint local = point - rect.topLeft();
    if (geometry.hasFooter && geometry.menuButton.contains(local)) {
        return Target::menu;
    }
    if (geometry.hasFooter && geometry.pill.contains(local)) {
        return Target::pill;
    }
    if (geometry.content == Content::retryStrip && geometry.retryButton.contains(local)) {
        return Target::retry;
    }
    if (geometry.content == Content::readyLine && geometry.generateLink.contains(local)) {
        return Target::generate;
    }
    return Target::row;
}

// For a row without a footer the result is a zero-sized rectangle at the row's corner.
QRect RecordingRow::menuButtonRect(const QRect &rect, RecordingPreview &previews)
{
    return geometry(rect.width(), previews).menuButton.translated(rect.topLeft());
}

std::optional<QRect> RecordingRow::pillRect(const QRect &rect, RecordingPreview &previews)
{
    const QRect pill = geometry(rect.width(), previews).pill;
    if (pill.isNull()) {
        return std::nullopt;
    }
    return pill.translated(rect.topLeft());
}

// Tells whether the next frame could look different from the last one. It relies on what paint()
// recorded, so its answer follows the last painted content, not a change still waiting to be
// painted.
bool RecordingRow::isAnimating() const
{
    const auto current = now();
    if (m_titleRevealStart) {
        const int words = int(revealWordsOf(displayTitle()).size());
        // The last word starts after words - 1 delays and then needs its full fade. The lower
        // bound of 0 covers a title without words.
        if (current < *m_titleRevealStart + titleWordFadeDelay * std::max(0, words - 1) + titleWordFadeDuration) {
            return true;
        }
    }
    if (m_revealStart && seconds(current - *m_revealStart) < std::max(m_revealTimings.total, 0.01)) {
        return true;
    }
    if (current - m_contentChangedAt < contentFade) {
        return true;
    }
    // These have no end time: the flower, the dot and the spinners move for as long as their state
    // lasts.
    return m_paintedContent == Content::statusLine || m_paintedContent == Content::loadingPlaceholder
        || m_copyLinkStatus == CopyLinkStatus::loading || m_isDeleting;
}

// Does more than draw: it notes the content shown and the times of changes, on which later frames
// and isAnimating() depend. The painter is moved to the row's corner, so everything below uses the
// coordinates of Geometry.
void RecordingRow::paint(
    QPainter &painter, const QRect &rect, Appearance appearance, RecordingPreview &previews, const Spinner &spinner)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    const Geometry geometry = this->geometry(rect.width(), previews);
    painter.save();
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isHovering) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, appearance == Appearance::dark ? 0.06 : 0.03));
        painter.drawRoundedRect(QRectF(0, 0, rect.width(), geometry.height), cornerRadius, cornerRadius);
    }
    paintTitle(painter, geometry.title, appearance);

    if (m_paintedContent != geometry.content) {
        // The first content shows at once; every change after it fades in.
        if (m_paintedContent) {
            m_contentChangedAt = now();
        }
        m_paintedContent = geometry.content;
    }
    // Once a row has been seen empty, a preview that arrives later is revealed word by word. A row
    // that has its preview from the first paint shows it whole.
    if (geometry.content == Content::empty) {
        m_shouldAnimateContent = true;
    }
    const double fade
        = std::clamp(double((now() - m_contentChangedAt).count()) / double(contentFade.count()), 0.0, 1.0);
    painter.setOpacity(fade);
    paintContent(painter, geometry, geometry.content, geometry.preview, appearance);
    // Back to full opacity, so the footer stays steady while the content above it fades in.
    painter.setOpacity(1.0);
    if (geometry.hasFooter) {
        paintFooter(painter, geometry, appearance, spinner);
    }
    painter.restore();
    // Set last, so setInputs() can tell a title the user has seen from one that has not been
    // drawn.
    m_titlePainted = true;
}

void RecordingRow::paintTitle(QPainter &painter, const QRect &area, Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    // While the title is being regenerated, a status line stands in its place. The area is still
    // measured from the title itself, so the row keeps its height when this starts and ends.
    if (m_inputs.regenerationState.kind == RecordingRowRegenerationState::Kind::title) {
        const QString message = m_inputs.regenerationState.message.value_or(u"Regenerating title..."_s);
        const QFont font = systemFont(15, QFont::Medium);
        const QRect line(area.left(), area.top(), area.width(), QFontMetrics(font).height());
        const QColor green = greenOf(appearance);
        // A new message restarts the clock, so the flower begins its turn from 0 degrees.
        if (m_statusLineMessage != message) {
            m_statusLineMessage = message;
            m_statusLineStart = now();
        }
        // The time within the current turn as a share of 360 degrees: a quarter of the rotation
        // time gives 90.
        const double angle
            = std::fmod(seconds(now() - m_statusLineStart), flowerRotationSeconds) / flowerRotationSeconds * 360.0;
        const QRectF frame(line.left(), line.center().y() - statusIconFrame / 2.0, statusIconFrame, statusIconFrame);
        painter.save();
        painter.translate(frame.center());
        painter.rotate(angle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(green);
        painter.drawPath(
            FlowerShape::path(QRectF(-statusIconSize / 2.0, -statusIconSize / 2.0, statusIconSize, statusIconSize)));
        painter.restore();
        painter.setFont(font);
        painter.setPen(green);
        const QRect text = line.adjusted(statusIconFrame + 8, 0, 0, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(message, Qt::ElideRight, text.width()));
        return;
    }
    QTextLayout layout(displayTitle(), recordingTitleFont());
    layOutText(layout, area.width());
    painter.setPen(colors.label);
    // The start time stays set after the reveal has ended. The clamp below then gives every word
    // full opacity, so the finished title looks the same as one drawn whole.
    if (!m_titleRevealStart) {
        layout.draw(&painter, area.topLeft());
        return;
    }
    const auto elapsed = double((now() - *m_titleRevealStart).count());
    const auto delay = double(titleWordFadeDelay.count());
    const auto duration = double(titleWordFadeDuration.count());
    // Each word starts one delay after the word before it. With a delay of 50 and a fade of 200,
    // say, word 2 at 200 ms stands at (200 - 2 * 50) / 200 = 0.5.
    drawWords(painter, layout, area.topLeft(), wordRangesOf(layout.text()),
        [&](int index) { return std::clamp((elapsed - index * delay) / duration, 0.0, 1.0); });
}

void RecordingRow::paintContent(QPainter &painter, const Geometry &geometry, Content content,
    const std::optional<QString> &preview, Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    const QRect &area = geometry.contentArea;
    switch (content) {
    case Content::retryStrip: {
        const QRect button = geometry.retryButton;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.label, 0.06));
        painter.drawRoundedRect(QRectF(button), button.height() / 2.0, button.height() / 2.0);
        const QRect icon(button.left() + 12, button.center().y() - 6, 12, 12);
        // Rendered for the device's pixel ratio, so the symbol stays sharp on scaled screens.
        painter.drawPixmap(icon,
            renderSymbol(u"arrow.clockwise"_s, icon.size(), colors.primary, painter.device()->devicePixelRatioF()));
        painter.setFont(retryFont());
        painter.setPen(colors.primary);
        painter.drawText(
            button.adjusted(12 + 12 + footerSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, u"Retry"_s);
        break;
    }
    case Content::readyLine: {
        painter.setFont(bodyFont());
        const QString lead = u"This recording is ready to process. "_s;
        painter.setPen(colors.secondaryLabel);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, lead);
        painter.setPen(colors.blue);
        painter.drawText(geometry.generateLink, Qt::AlignLeft | Qt::AlignVCenter,
            recordingRow::generateButtonTitle(m_inputs.recording));
        painter.setPen(colors.secondaryLabel);
        // The right edge of a QRect is its last pixel, hence the + 1 to place the full stop just
        // after the link. With the area at 16 and a link from 216 to 275, the shift is 260 and the
        // stop is drawn at 276.
        painter.drawText(area.adjusted(geometry.generateLink.right() + 1 - area.left(), 0, 0, 0),
            Qt::AlignLeft | Qt::AlignVCenter, u"."_s);
        break;
    }
    case Content::statusLine: {
        const QString message = contentMessage().value_or(QString());
        if (m_statusLineMessage != message) {
            m_statusLineMessage = message;
            m_statusLineStart = now();
        }
        // Processing continued from this row is drawn in the primary colour, and other progress in
        // green.
        const bool white = m_session.isContinuedProcessingSession;
        const QColor iconColor = white ? colors.primary : greenOf(appearance);
        const QColor textColor = white ? withOpacity(colors.primary, 0.8) : greenOf(appearance);
        const double angle
            = std::fmod(seconds(now() - m_statusLineStart), flowerRotationSeconds) / flowerRotationSeconds * 360.0;
        const QRectF frame(
            area.left(), area.center().y() - statusIconFrame / 2.0 + 0.5, statusIconFrame, statusIconFrame);
        painter.save();
        painter.translate(frame.center());
        painter.rotate(angle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(iconColor);
        painter.drawPath(
            FlowerShape::path(QRectF(-statusIconSize / 2.0, -statusIconSize / 2.0, statusIconSize, statusIconSize)));
        painter.restore();
        painter.setFont(statusFont());
        painter.setPen(textColor);
        const QRect text = area.adjusted(statusIconFrame + 8, 0, 0, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(statusFont()).elidedText(message, Qt::ElideRight, text.width()));
        break;
    }
    case Content::loadingPlaceholder: {
        // The pulsing dot: down to 70 % and 60 % opacity and back every 1.2 s.
        const double phase = std::fmod(double(now().count()), 1200.0) / 1200.0;
        // Rises from 0 to 1 in the first half and falls back in the second. At 300 ms the phase is
        // 0.25 and the wave 0.5, so the dot has 85 % of its size and 80 % opacity. The phase comes
        // from the clock itself, so rows sharing a clock pulse together.
        const double wave = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
        const double scale = 1.0 - 0.3 * wave;
        const double opacity = 1.0 - 0.4 * wave;
        const qreal size = loadingDotSize * scale;
        const QPointF center(area.left() + loadingDotSize / 2.0, area.center().y() + 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(appearance == Appearance::dark ? QColor(Qt::white) : colors.label, opacity));
        painter.drawEllipse(center, size / 2, size / 2);
        break;
    }
    case Content::preview: {
        const QString &text = geometry.fittedPreview;
        // Compares the whole preview rather than the fitted one, so a resize that only moves the
        // cut does not start the reveal again.
        if (m_shouldAnimateContent && m_revealedText != *preview) {
            m_revealedText = *preview;
            m_revealStart = now();
            // The timings count words with revealWordsOf(), while the drawing numbers them with
            // wordRangesOf(). Both must split the text alike, or words would get the wrong timing.
            m_revealTimings
                = WordTimings::compute(int(revealWordsOf(text).size()), revealPerWordDelay, revealPerWordFade);
        }
        // Wrapped with the same font, width and line limit as in geometry(), so the text fills
        // exactly the height measured there.
        QTextLayout layout(text, bodyFont());
        layOutText(layout, area.width(), previewLineLimit);
        painter.setPen(colors.secondaryLabel);
        if (!m_revealStart || m_revealedText != *preview) {
            layout.draw(&painter, area.topLeft());
            break;
        }
        // The lower bound avoids dividing by zero when there are no words to time; isAnimating()
        // uses the same one, so both agree on the end.
        const double total = std::max(m_revealTimings.total, 0.01);
        // The easing bends the time, not the opacity: the eased share of the total is the moment
        // at which each word's opacity is looked up.
        const double progress = total * easeOut(seconds(now() - *m_revealStart) / total);
        drawWords(painter, layout, area.topLeft(), wordRangesOf(text),
            [&](int index) { return m_revealTimings.opacity(index, progress); });
        break;
    }
    case Content::empty:
        break;
    }
}

// Fills the footer from both ends: the pill and the date from the left, the menu button and the
// copy-link feedback from the right.
void RecordingRow::paintFooter(
    QPainter &painter, const Geometry &geometry, Appearance appearance, const Spinner &spinner)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    const QRect &footer = geometry.footer;
    int x = footer.left();
    painter.setFont(subheadlineFont());
    if (!geometry.pill.isNull() && m_durationPill != nullptr) {
        m_durationPill->paint(painter, geometry.pill, appearance, spinner);
        // Without a pill the date starts at the left edge; with one it starts 8 after the pill's
        // last pixel.
        x = geometry.pill.right() + 1 + footerSpacing;
    }
    painter.setPen(colors.secondaryLabel);
    painter.drawText(
        QRect(x, footer.top(), footer.right() - x, footer.height()), Qt::AlignLeft | Qt::AlignVCenter, dateText());

    const QRect menu = geometry.menuButton;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.label, 0.06));
    painter.drawEllipse(QRectF(menu));
    // The spinner takes the place of the three dots while a deletion runs.
    if (m_isDeleting) {
        spinner.paint(painter, QRectF(menu).adjusted(5, 5, -5, -5), colors.secondaryLabel);
    } else {
        painter.setBrush(colors.secondaryLabel);
        for (int dot = -1; dot <= 1; ++dot) {
            painter.drawEllipse(QPointF(menu.center().x() + 0.5 + dot * 4.5, menu.center().y() + 0.5), 1.6, 1.6);
        }
    }
    // The feedback ends 8 before the menu button and grows to the left, so its length does not
    // move the button.
    const int indicatorRight = menu.left() - footerSpacing;
    if (m_copyLinkStatus == CopyLinkStatus::loading) {
        spinner.paint(painter, QRectF(indicatorRight - 14, menu.center().y() - 6.5, 14, 14), colors.secondaryLabel);
    } else if (m_copyLinkStatus == CopyLinkStatus::success && m_lastCopiedLinkAccessMode) {
        const QString text = *m_lastCopiedLinkAccessMode == MacShareMenuViewModel::AccessMode::everyone
            ? u"Public link copied"_s
            : u"Private link copied"_s;
        painter.setFont(copiedFont());
        painter.setPen(withOpacity(colors.primary, 0.5));
        const int width = QFontMetrics(copiedFont()).horizontalAdvance(text);
        painter.drawText(
            QRect(indicatorRight - width, menu.top(), width, menu.height()), Qt::AlignRight | Qt::AlignVCenter, text);
    }
}

} // namespace kestrelune
