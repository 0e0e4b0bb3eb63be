#pragma once

#include "foundation/Cancellation.h"
#include "model/Recording.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class MacShareMenuViewModel;
class MonotonicClock;

// What the link segment of a note's share control shows.
enum class MacNotesDetailShareLinkStatus { idle, loading, success };

// How a note is shared, as its share control shows it. The first three count as shared. (`public_`
// and `private_` carry a trailing underscore because the plain words are reserved.)
enum class MacNotesDetailShareDisplayState { public_, publicShared, privateShared, private_, unknown };

[[nodiscard]] bool isShared(MacNotesDetailShareDisplayState state);

// Unknown until the invited people are loaded; public by the share model once its share state is
// loaded, else by the note; shared when anyone is invited.
[[nodiscard]] MacNotesDetailShareDisplayState shareDisplayState(
    const MacShareMenuViewModel &shareModel, const Recording &recording);

// Runs the copy-link clicks of one open note: one request id per click, results of superseded
// requests dropped, and a success shown for 2 seconds before the link segment returns to idle. The
// work behind a copy belongs to the share model. Main thread only.
class MacNotesDetailShareController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds successDuration { 2000 };

    explicit MacNotesDetailShareController(std::shared_ptr<MonotonicClock> clock, QObject *parent = nullptr);
    ~MacNotesDetailShareController() override;

    [[nodiscard]] MacNotesDetailShareLinkStatus linkStatus() const { return m_linkStatus; }
    [[nodiscard]] const std::optional<QString> &shareErrorMessage() const { return m_shareErrorMessage; }
    void setShareErrorMessage(const std::optional<QString> &message);
    [[nodiscard]] const std::optional<QUuid> &activeCopyRequestId() const { return m_activeCopyRequestId; }

    // Ignored while disabled or loading. A privately shared note gets its own link without any
    // access change.
    void copyPublicLink(const Recording &recording, MacShareMenuViewModel &shareModel,
        MacNotesDetailShareDisplayState displayState, bool isEnabled, std::function<void()> onCopied);
    // Back to idle with no error; a request still running is then dropped.
    void reset(MacShareMenuViewModel *shareModel);

Q_SIGNALS:
    void linkStatusChanged();
    void shareErrorMessageChanged();

private:
    void setLinkStatus(MacNotesDetailShareLinkStatus status);
    void scheduleLinkReset(const QUuid &requestId);
    static QCoro::Task<void> runCopy(QPointer<MacNotesDetailShareController> self,
        QPointer<MacShareMenuViewModel> shareModel, Recording recording, bool usesPrivateLink, QUuid requestId,
        std::function<void()> onCopied);

    std::shared_ptr<MonotonicClock> m_clock;
    MacNotesDetailShareLinkStatus m_linkStatus = MacNotesDetailShareLinkStatus::idle;
    std::optional<QString> m_shareErrorMessage;
    std::optional<TaskHandle> m_linkResetTask;
    std::optional<QUuid> m_activeCopyRequestId;
};

} // namespace kestrelune
