#pragma once

#include "foundation/Cancellation.h"
#include "model/User.h"
#include "platform/desktop/LoginItemService.h"
#include "recording/AudioInputDevice.h"
#include "settings/GeneralThemeOption.h"
#include "settings/service/SettingsLanguage.h"
#include "settings/service/SettingsServiceProtocol.h"
#include "ui/settings/general/SettingsLanguagePickerSheet.h"
#include "ui/settings/general/SettingsMicrophonePickerSheet.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QMessageBox;

namespace kestrelune {

class AudioInputDeviceChangeObserver;
class AudioInputDeviceProvider;
class AuthViewModel;
class CallSensorViewModel;
class MicrophoneLevelMonitor;
class MicrophoneSettingsStore;
class MonotonicClock;
class PulseContext;
class RecordingViewModel;
class ServiceContainer;
class SettingsFocusState;
class SettingsRepositoryProtocol;
class SettingsScreenTextField;
class SettingsSwitch;
class SettingsThemeCard;
class UserDefaults;

// The General tab of the settings window: the theme, the transcription language and the names to
// remember (both saved on the account), the microphone dictation uses, and starting at login,
// meeting detection and hiding from screen sharing. Failures show in one "Error" alert. Main thread.
//
// The user shown is the sign-in state's current user, else the user the tab was opened with. The
// two account saves run one after the other, each built from the user the previous one returned,
// so neither sends back a value the other has just changed.
class SettingsGeneralTab : public QWidget, public SettingsLanguagePickerModel, public SettingsMicrophonePickerModel {
    Q_OBJECT

public:
    struct Dependencies {
        // The user the settings window was opened with.
        User user;
        QPointer<AuthViewModel> authViewModel;
        std::shared_ptr<SettingsRepositoryProtocol> settingsRepository;
        // Owner of the meeting-detection switch; the switch is off and disabled without one.
        QPointer<CallSensorViewModel> callSensorViewModel;
        // Owner of the screen-sharing preference the switch shows where windows can be hidden.
        QPointer<RecordingViewModel> recordingViewModel;
        // Holds "appTheme".
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<MicrophoneSettingsStore> microphoneSettingsStore;
        std::shared_ptr<AudioInputDeviceProvider> audioInputDeviceProvider;
        // The sound server the meter and the device observer use; the process's shared one when empty.
        std::shared_ptr<PulseContext> pulseContext;
        // The autostart entry behind "Start at login".
        std::shared_ptr<LoginItemService> loginItemService;
        // The system's clock when empty.
        std::shared_ptr<MonotonicClock> clock;
        // The screen's focus value; the names field joins it.
        SettingsFocusState *focusedSettingsInput = nullptr;

        // The container's repository, defaults, microphone store and device provider, resolved now.
        [[nodiscard]] static Dependencies resolve(ServiceContainer &container, User user, AuthViewModel *authViewModel);
    };

    // The pause after the last edit of the names before they are saved.
    static constexpr std::chrono::milliseconds rememberedNamesSaveDelay { 600 };

    explicit SettingsGeneralTab(Dependencies dependencies, QWidget *parent = nullptr);
    ~SettingsGeneralTab() override;

    [[nodiscard]] User effectiveUser() const;

    // Shown again: the microphone list, the stored microphone and the login item are read afresh.
    void generalTabDidAppear();

    // Theme.
    [[nodiscard]] QString selectedThemeRaw() const;
    // The card marked: an unknown stored value counts as automatic.
    [[nodiscard]] GeneralThemeOption selectedTheme() const;
    void selectTheme(GeneralThemeOption option);

    // Language.
    [[nodiscard]] QString currentLanguageName() const;
    [[nodiscard]] QString languageSearchText() const override { return m_languageSearchText; }
    void setLanguageSearchText(const QString &text) override;
    [[nodiscard]] QList<SettingsLanguage> filteredLanguages() const override;
    [[nodiscard]] QString currentLanguageCode() const override;
    [[nodiscard]] bool isShowingLanguagePicker() const { return m_isShowingLanguagePicker; }
    void openLanguagePicker();
    void closeLanguagePicker() override;
    void selectLanguage(const SettingsLanguage &language) override;
    [[nodiscard]] bool isSavingLanguage() const override { return m_isSavingLanguage; }

    // Names to remember.
    [[nodiscard]] QString rememberedNamesText() const { return m_rememberedNamesText; }
    // An edit of the field: the text changes and the delayed save is scheduled.
    void editRememberedNames(const QString &text);
    [[nodiscard]] QStringList parsedRememberedNames() const;
    [[nodiscard]] bool hasRememberedNamesChanges() const;
    void scheduleRememberedNamesSave();
    void cancelRememberedNamesSave();
    // Sends a names edit still waiting for its pause at once: closing the window or leaving the tab
    // must not lose it.
    void flushPendingRememberedNamesSave();
    void saveRememberedNames();
    [[nodiscard]] bool isSavingRememberedNames() const { return m_isSavingRememberedNames; }
    // A delayed names save is waiting for its pause to end.
    [[nodiscard]] bool hasPendingRememberedNamesSave() const
    {
        return !m_rememberNamesSaveTask.isFinished() && !m_rememberNamesSaveTask.isCancelled();
    }

    // Microphone.
    [[nodiscard]] const QList<AudioInputDevice> &microphoneDevices() const override { return m_microphoneDevices; }
    [[nodiscard]] std::optional<QString> selectedDictationMicrophoneUID() const
    {
        return m_selectedDictationMicrophoneUID;
    }
    [[nodiscard]] QString dictationMicrophoneSubtitle() const;
    [[nodiscard]] std::optional<QString> effectiveDictationMicrophoneUID() const override;
    [[nodiscard]] bool isSystemDefaultMicrophoneSelected() const override;
    void refreshMicrophoneDevices();
    void toggleDictationMicrophonePicker();
    // The sheet's close button, Escape, or any other dismissal.
    void dismissDictationMicrophonePicker() override;
    [[nodiscard]] bool isShowingDictationMicrophonePicker() const { return m_isShowingDictationMicrophonePicker; }
    void selectMicrophone(const AudioInputDevice &device) override;
    void selectSystemDefaultMicrophone() override;
    [[nodiscard]] MicrophoneLevelMonitor &microphoneLevelMonitor() const override { return *m_microphoneLevelMonitor; }
    [[nodiscard]] bool isObservingMicrophoneDevices() const { return m_microphoneDeviceObserver != nullptr; }

    // Behaviour.
    [[nodiscard]] bool startAtLogin() const { return m_startAtLogin; }
    void setStartAtLogin(bool enabled);

    // The alert on screen, if any.
    [[nodiscard]] QMessageBox *currentAlert() const;
    // The sheets while they are shown.
    [[nodiscard]] SettingsLanguagePickerSheet *languagePicker() const;
    [[nodiscard]] SettingsMicrophonePickerSheet *microphonePicker() const;

    // The parts a person reads and uses, for tests and accessibility checks.
    [[nodiscard]] SettingsThemeCard *themeCard(GeneralThemeOption option) const;
    [[nodiscard]] QAbstractButton *languageRow() const { return m_languageRow; }
    [[nodiscard]] SettingsScreenTextField *rememberedNamesField() const { return m_namesField; }
    [[nodiscard]] QAbstractButton *changeMicrophoneButton() const { return m_changeMicrophoneButton; }
    [[nodiscard]] QLabel *microphoneSubtitleLabel() const { return m_microphoneSubtitle; }
    [[nodiscard]] SettingsSwitch *startAtLoginSwitch() const { return m_startAtLoginSwitch; }
    [[nodiscard]] SettingsSwitch *autoDetectMeetingsSwitch() const { return m_autoDetectSwitch; }
    [[nodiscard]] SettingsSwitch *hideFromScreenShareSwitch() const { return m_hideFromScreenShareSwitch; }

Q_SIGNALS:
    // A language or names save has ended, either way.
    void languageSaveEnded();
    void rememberedNamesSaveEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class SaveKind { language, rememberedNames };
    struct PendingSave {
        SaveKind kind;
        QString languageCode;
        QStringList names;
    };
    // Saves wait here for the one before them; shared with the running save, which outlives the tab.
    struct SaveQueue {
        std::deque<PendingSave> pending;
        bool isRunning = false;
        // What the next save starts from when no sign-in state holds a user.
        User lastKnownUser;
    };

    static QCoro::Task<void> waitThenSaveNames(
        QPointer<SettingsGeneralTab> tab, std::shared_ptr<MonotonicClock> clock, CancellationToken token);
    static QCoro::Task<void> runSaves(std::shared_ptr<SaveQueue> queue, QPointer<SettingsGeneralTab> tab,
        QPointer<AuthViewModel> auth, std::shared_ptr<SettingsRepositoryProtocol> repository);

    void buildLayout();
    void enqueueSave(PendingSave save);
    void handleLanguageSaved();
    void handleRememberedNamesSaved(const User &returned, const QStringList &sentNames);
    void failSave(SaveKind kind, const std::optional<QString> &message);
    void refreshLanguageRow();
    void refreshThemeCards();
    void refreshMicrophoneRow();
    void refreshSwitches();
    void showError(const QString &message);

    void showLanguagePicker();
    void showMicrophonePicker();
    void microphonePickerDidAppear();
    void microphonePickerDidDisappear();
    void startMicrophoneDeviceObserver();
    void handleMicrophoneDevicesChanged();
    void updateMicrophoneLevelMonitoring();

    User m_user;
    QPointer<AuthViewModel> m_authViewModel;
    std::shared_ptr<SettingsRepositoryProtocol> m_settingsRepository;
    QPointer<CallSensorViewModel> m_callSensorViewModel;
    QPointer<RecordingViewModel> m_recordingViewModel;
    std::shared_ptr<UserDefaults> m_userDefaults;
    std::shared_ptr<MicrophoneSettingsStore> m_microphoneSettingsStore;
    std::shared_ptr<AudioInputDeviceProvider> m_audioInputDeviceProvider;
    std::shared_ptr<PulseContext> m_pulseContext;
    std::shared_ptr<LoginItemService> m_loginItemService;
    std::shared_ptr<MonotonicClock> m_clock;
    SettingsFocusState *m_focusedSettingsInput;

    // Fallbacks of a save for a user without settings.
    QString m_aboutText;
    bool m_fixPunctuation = true;
    QString m_rememberedNamesText;
    TaskHandle m_rememberNamesSaveTask;
    bool m_isSavingRememberedNames = false;
    bool m_isSavingLanguage = false;
    bool m_isShowingLanguagePicker = false;
    QString m_languageSearchText;
    bool m_startAtLogin = false;
    QList<AudioInputDevice> m_microphoneDevices;
    std::optional<QString> m_selectedDictationMicrophoneUID;
    bool m_isShowingDictationMicrophonePicker = false;
    std::unique_ptr<AudioInputDeviceChangeObserver> m_microphoneDeviceObserver;
    MicrophoneLevelMonitor *m_microphoneLevelMonitor;
    std::shared_ptr<SaveQueue> m_saveQueue;

    QList<SettingsThemeCard *> m_themeCards;
    QAbstractButton *m_languageRow = nullptr;
    QLabel *m_languageName = nullptr;
    QWidget *m_languageSpinner = nullptr;
    QWidget *m_namesSpinner = nullptr;
    SettingsScreenTextField *m_namesField = nullptr;
    QLabel *m_microphoneSubtitle = nullptr;
    QAbstractButton *m_changeMicrophoneButton = nullptr;
    SettingsSwitch *m_startAtLoginSwitch = nullptr;
    SettingsSwitch *m_autoDetectSwitch = nullptr;
    SettingsSwitch *m_hideFromScreenShareSwitch = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<SettingsLanguagePickerSheet> m_languagePicker;
    QPointer<SettingsMicrophonePickerSheet> m_microphonePicker;
};

} // namespace kestrelune
