#pragma once

#include "foundation/JSONDecoding.h"
#include "platform/audio/PulseContext.h"
#include "platform/x11/DesktopWindows.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// What the front-application sensor saw at one moment.
struct CallStatus {
    bool microphoneActive = false;
    // "Unknown" and "unknown" when no application was found in front.
    QString activeAppName;
    QString activeAppBundleId;
    bool isCallApp = false;
    // `microphoneActive` and `isCallApp`.
    bool likelyOnCall = false;
    // Seconds since 1970 when the status was taken.
    double timestamp = 0;

    // All six keys are required.
    [[nodiscard]] static CallStatus decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const CallStatus &) const = default;
};

class CallStatusDelegate {
public:
    virtual ~CallStatusDelegate() = default;
    virtual void callStarted(const CallStatus &status) = 0;
    virtual void callEnded(const CallStatus &status) = 0;
};

class AudioPowerMonitoring {
public:
    virtual ~AudioPowerMonitoring() = default;
    [[nodiscard]] virtual bool isMicrophoneActive() = 0;
};

// Whether any application records from the input device: a stream on it that is not corked.
class AudioPowerMonitor final : public AudioPowerMonitoring {
public:
    explicit AudioPowerMonitor(std::shared_ptr<PulseContext> context = PulseContext::shared());

    // The source watched; the server's default source when unset.
    std::optional<QString> inputDeviceID;

    [[nodiscard]] bool isMicrophoneActive() override;

private:
    std::shared_ptr<PulseContext> m_context;
};

class ApplicationMonitoring {
public:
    virtual ~ApplicationMonitoring() = default;
    [[nodiscard]] virtual bool isCallApp(const QString &text) const = 0;
};

class ApplicationMonitor final : public ApplicationMonitoring {
public:
    // Dedicated call applications; browsers are not among them, as being in front says nothing of a call.
    QStringList callAppIdentifiers { QStringLiteral("zoom"), QStringLiteral("teams"), QStringLiteral("slack"),
        QStringLiteral("discord"), QStringLiteral("webex"), QStringLiteral("skype"), QStringLiteral("facetime"),
        QStringLiteral("whatsapp") };

    // Any entry contained in `text`, ignoring case.
    [[nodiscard]] bool isCallApp(const QString &text) const override;
};

// A simpler meeting detector beside CallSensorV2: the input device is running and the application in
// front is a call application (Slack only when its windows show a call). Nothing in the application
// creates it. Main thread.
class CallSensor : public QObject {
    Q_OBJECT

public:
    using WindowList = std::function<std::optional<QList<DesktopWindow>>()>;
    using ActiveWindow = std::function<std::optional<DesktopWindow>()>;
    using Clock = std::function<QDateTime()>;

    struct Dependencies {
        std::shared_ptr<AudioPowerMonitoring> audioPowerMonitor;
        std::shared_ptr<ApplicationMonitoring> applicationMonitor;
        WindowList windowList;
        ActiveWindow activeWindow;
        Clock clock = &QDateTime::currentDateTimeUtc;

        // The process's sound server and $DISPLAY's window manager.
        [[nodiscard]] static Dependencies system();
    };

    struct FrontApplication {
        QString name;
        QString bundleId;

        bool operator==(const FrontApplication &) const = default;
    };

    explicit CallSensor(Dependencies dependencies, QObject *parent = nullptr);

    // Not retained.
    void setDelegate(CallStatusDelegate *delegate) { m_delegate = delegate; }

    // Another application came to the front.
    void appDidActivate();
    // Tells the delegate when `likelyOnCall` changed, and always the first time.
    void checkCallStatus();
    [[nodiscard]] CallStatus currentCallStatus();
    // The topmost on-screen window whose process is known gives the application (its window class as
    // the name, its program as the identifier); otherwise the active window's, when it has both.
    [[nodiscard]] std::optional<FrontApplication> frontmostApplicationInfo();
    // More than one Slack window on screen, or one whose title names a call.
    [[nodiscard]] bool isSlackInCall();

    [[nodiscard]] std::optional<CallStatus> lastCallStatus() const { return m_lastCallStatus; }

private:
    CallStatusDelegate *m_delegate = nullptr;
    Dependencies m_dependencies;
    std::optional<CallStatus> m_lastCallStatus;
};

} // namespace kestrelune
