#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "foundation/MonotonicClock.h"
#include "model/Recording.h"
#include "notes/MacShareMenuViewModel.h"
#include "notes/RecordingRowRegenerationState.h"
#include "notes/RecordingRowText.h"
#include "notes/WordTimings.h"
#include "ui/SemanticColors.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QTextLayout;

namespace kestrelune {

class ActiveRecordingSessionStore;
class AppLogger;
class AudioPlaybackManager;
class AuthViewModel;
class DurationPill;
class RecordingPreview;
class RecordingUploadHandoff;
class RecordingViewModel;
class RecordingsRepository;
class Spinner;

// One note of the notes list with its everyday actions (open, copy its link, delete, start its
// processing, retry a failed one) and the view state that lives while the note keeps its place in
// the list. The list lays rows out and paints them in a column of its own; a row measures and paints
// itself in the rectangle it is given and answers which of its targets a point falls on. Main thread.
class RecordingRow : public QObject {
    Q_OBJECT

public:
    enum class CopyLinkStatus { idle, loading, success };
    enum class Target { none, row, menu, retry, generate, pill };
    // What the content area shows, in the order of precedence.
    enum class Content { retryStrip, readyLine, statusLine, loadingPlaceholder, preview, empty };

    struct Inputs {
        Recording recording;
        bool isCurrentActiveRecording = false;
        RecordingRowRegenerationState regenerationState;
        bool isTogglingRecordingType = false;
    };

    struct Services {
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // Repeats failed uploads from the recording's recovery folder; without it a processed note's
        // Retry does nothing.
        std::shared_ptr<RecordingUploadHandoff> recordingUploadHandoff;
        QPointer<AuthViewModel> authViewModel;
        std::shared_ptr<MonotonicClock> clock;
        // The calendar day "Today" and "Yesterday" are told against.
        std::function<QDateTime()> now;
        QString webAppURL;
        std::function<void(const QString &)> writeClipboard;
        // Optional: failed deletes are logged when present.
        std::shared_ptr<AppLogger> appLogger;
        // The shared player and the recorder the duration pill follows; without a player the pill
        // shows the duration and plays nothing.
        QPointer<AudioPlaybackManager> audioPlaybackManager;
        QPointer<RecordingViewModel> recordingViewModel;
    };

    static constexpr std::chrono::milliseconds copyLinkResetDelay { 3000 };
    static constexpr std::chrono::milliseconds titleWordFadeDelay { 50 };
    static constexpr std::chrono::milliseconds titleWordFadeDuration { 300 };
    static constexpr std::chrono::milliseconds contentFade { 250 };
    static constexpr double flowerRotationSeconds = 2.5;
    static constexpr double revealPerWordDelay = 0.02;
    static constexpr double revealPerWordFade = 0.4;
    // The corners of the row's hover fill and keyboard ring.
    static constexpr qreal cornerRadius = 24;

    RecordingRow(Inputs inputs, std::shared_ptr<Services> services, QObject *parent = nullptr);
    ~RecordingRow() override;

    [[nodiscard]] const Inputs &inputs() const { return m_inputs; }
    [[nodiscard]] const Recording &recording() const { return m_inputs.recording; }
    // Takes new inputs; false when they count as unchanged (the same note signature and the same other
    // inputs) and nothing was taken.
    bool setInputs(const Inputs &inputs);

    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] bool isReadyToProcess() const;
    [[nodiscard]] bool canShare() const;
    [[nodiscard]] QString dateText() const;
    [[nodiscard]] std::optional<QString> contentMessage() const;
    [[nodiscard]] Content content(const std::optional<QString> &preview) const;
    [[nodiscard]] const recordingRow::SessionFlags &sessionFlags() const { return m_session; }
    // The note's duration pill; none for the recording types that have none.
    [[nodiscard]] DurationPill *durationPill() const { return m_durationPill; }

    [[nodiscard]] bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering);
    [[nodiscard]] bool isDeleting() const { return m_isDeleting; }
    [[nodiscard]] CopyLinkStatus copyLinkStatus() const { return m_copyLinkStatus; }
    [[nodiscard]] std::optional<MacShareMenuViewModel::AccessMode> lastCopiedLinkAccessMode() const
    {
        return m_lastCopiedLinkAccessMode;
    }
    [[nodiscard]] MacShareMenuViewModel &shareViewModel();
    [[nodiscard]] bool shouldAnimateContent() const { return m_shouldAnimateContent; }

    // The actions of the row's menu, ready line and Retry strip.
    void startContinuedProcessing();
    void retry();
    void startCopyLink();
    // True when the delete confirmation may be shown.
    [[nodiscard]] bool requestDelete();
    void confirmDelete();
    // The row left the screen: a pending return of the copy indicator ends.
    void disappear();

    // Layout and drawing, in the coordinates of the row's rectangle. The height is measured once per
    // width until the note, its session or the signed-in user changes what the row shows.
    [[nodiscard]] int height(int width, RecordingPreview &previews);
    [[nodiscard]] std::optional<int> measuredHeight(int width) const;
    void invalidateHeight();
    void paint(QPainter &painter, const QRect &rect, Appearance appearance, RecordingPreview &previews,
        const Spinner &spinner);
    [[nodiscard]] Target targetAt(const QRect &rect, QPoint point, RecordingPreview &previews);
    [[nodiscard]] QRect menuButtonRect(const QRect &rect, RecordingPreview &previews);
    // Where the duration pill is drawn; none while the row shows no footer.
    [[nodiscard]] std::optional<QRect> pillRect(const QRect &rect, RecordingPreview &previews);
    // Something moves at this moment: a title or text reveal, the flower, the loading dot or a fade.
    [[nodiscard]] bool isAnimating() const;

Q_SIGNALS:
    // The drawing changed; `heightChanged` also when the row needs another height.
    void changed();
    void heightChanged();
    // The share model's failure text appeared or went.
    void shareErrorChanged();
    // Retry could not send the note for a reason on this computer, told in these words.
    void retryFailed(const QString &reason);

private:
    struct Geometry;
    [[nodiscard]] Geometry geometry(int width, RecordingPreview &previews);
    void applySession(const std::optional<ActiveRecordingSession> &session);
    void setCopyLinkStatus(CopyLinkStatus status);
    void setSessionFlags(const recordingRow::SessionFlags &flags);
    [[nodiscard]] QString serviceIdentity() const;
    [[nodiscard]] std::chrono::milliseconds now() const;
    void paintTitle(QPainter &painter, const QRect &area, Appearance appearance);
    void paintContent(QPainter &painter, const Geometry &geometry, Content content,
        const std::optional<QString> &preview, Appearance appearance);
    void paintFooter(QPainter &painter, const Geometry &geometry, Appearance appearance, const Spinner &spinner);
    void updateDurationPill();

    Inputs m_inputs;
    // The signature of the note shown, kept so a list update compares each row once.
    QString m_signature;
    std::shared_ptr<Services> m_services;
    Subscription m_sessionSubscription;
    std::optional<ActiveRecordingSession> m_lastSession;
    recordingRow::SessionFlags m_session;
    DurationPill *m_durationPill = nullptr;

    bool m_isHovering = false;
    bool m_isDeleting = false;
    CopyLinkStatus m_copyLinkStatus = CopyLinkStatus::idle;
    std::optional<MacShareMenuViewModel::AccessMode> m_lastCopiedLinkAccessMode;
    TaskHandle m_copyLinkResetTask;
    MacShareMenuViewModel *m_shareViewModel = nullptr;

    // The title shows at once the first time it is painted; later titles fade in word by word.
    bool m_titlePainted = false;
    std::optional<std::chrono::milliseconds> m_titleRevealStart;
    // Set once the content came on screen with nothing to show; a preview arriving after that is
    // revealed word by word from the moment it is first painted.
    bool m_shouldAnimateContent = false;
    std::optional<QString> m_revealedText;
    std::optional<std::chrono::milliseconds> m_revealStart;
    WordTimings m_revealTimings;
    std::optional<Content> m_paintedContent;
    std::chrono::milliseconds m_contentChangedAt { -1000000 };
    std::optional<QString> m_statusLineMessage;
    std::chrono::milliseconds m_statusLineStart { 0 };

    // The measured height, valid for one width until invalidated.
    struct MeasuredHeight {
        int width = -1;
        int height = 0;
    };
    std::optional<MeasuredHeight> m_measured;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
