/*
 * Builds the general settings page and keeps its controls in step with the stores and view models
 * behind them. A theme, microphone or switch handler writes to its store or service, and the
 * refresh methods read the state back into the widgets. Language and remembered names go through
 * one shared queue instead, which a detached coroutine empties one request at a time so that each
 * update builds on the result of the one before. Edited names first wait for a pause in typing,
 * but hiding or destroying the page sends them at once. Several dependencies may be null, so their
 * users check before each call.
 */
#include "ui/settings/general/SettingsGeneralTab.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "meetings/CallSensorViewModel.h"
#include "platform/Error.h"
#include "platform/audio/PulseContext.h"
#include "recording/AudioInputDeviceChangeObserver.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/MicrophoneLevelMonitor.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recordingsession/RecordingViewModel.h"
#include "settings/general/SettingsGeneralRules.h"
#include "settings/service/SettingsRepository.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/WarningAlert.h"
#include "ui/WindowSystem.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/general/SettingsGeneralViews.h"
#include "ui/settings/general/SettingsMicrophoneChoice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int sectionSpacing = 32;
constexpr int rowInset = 18;

// The language row: clickable over its whole width, with the chosen language and a chevron.
class LanguageRowButton final : public QAbstractButton {
public:
    explicit LanguageRowButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setAccessibleName(u"Language"_s);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the row, but a click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // Only the focus ring is painted here; the texts, the spinner and the chevron are child
    // widgets that draw themselves.
    void paintEvent(QPaintEvent * /*event*/) override
    {
        if (showsFocusRing(*this)) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(withOpacity(SemanticColors::of(*this).blue, 0.7), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 8, 8);
        }
    }
};

// The language's chevron, in the secondary colour.
class ChevronView final : public QWidget {
public:
    explicit ChevronView(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(12, 22);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        // Centres a 10 by 10 glyph in the 12 by 22 view: (12 - 10) / 2 = 1 and (22 - 10) / 2 = 6.
        const QRect glyph(1, 6, 10, 10);
        painter.drawPixmap(glyph,
            renderSymbol(
                u"chevron.right"_s, glyph.size(), SemanticColors::of(*this).secondaryLabel, devicePixelRatioF()));
    }
};

// The ring's radius grows with its gap of 3: around a switch 20 high, whose half height is 10, it
// is 13, so the ring runs parallel to the track.
QWidget *behaviourRow(const QString &title, const QString &subtitle, SettingsSwitch *control, QWidget *parent)
{
    auto *row = new SettingsScreenRow(title, subtitle, control, parent);
    row->layout()->setContentsMargins(rowInset, 14, rowInset, 14);
    // Around the track with a gap, as a ring on the blue of a switch that is on would not show.
    ringOutside(*control, *row, 3, control->height() / 2.0 + 3);
    return row;
}

} // namespace

// Takes from the container only the services registered there and leaves the others unset. Members
// not assigned here, such as the login item service and the two view models for calls and
// recording, are the caller's to fill in; for the clock and the pulse context the constructor has
// a default.
SettingsGeneralTab::Dependencies SettingsGeneralTab::Dependencies::resolve(
    ServiceContainer &container, User user, AuthViewModel *authViewModel)
{
    Dependencies dependencies;
    dependencies.user = std::move(user);
    dependencies.authViewModel = authViewModel;
    if (container.isRegistered(servicekey::settingsRepository.name)) {
        dependencies.settingsRepository = container.resolve(servicekey::settingsRepository);
    }
    if (container.isRegistered(servicekey::userDefaults.name)) {
        dependencies.userDefaults = container.resolve(servicekey::userDefaults);
    }
    if (container.isRegistered(servicekey::microphoneSettingsStore.name)) {
        dependencies.microphoneSettingsStore = container.resolve(servicekey::microphoneSettingsStore);
    }
    if (container.isRegistered(servicekey::audioInputDeviceProvider.name)) {
        dependencies.audioInputDeviceProvider = container.resolve(servicekey::audioInputDeviceProvider);
    }
    return dependencies;
}

// The defaults for the pulse context and the clock are settled in the initialisers. The level
// monitor is given the member m_pulseContext, not the parameter, which has been moved from by
// then.
SettingsGeneralTab::SettingsGeneralTab(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_user(std::move(dependencies.user))
    , m_authViewModel(dependencies.authViewModel)
    , m_settingsRepository(std::move(dependencies.settingsRepository))
    , m_callSensorViewModel(dependencies.callSensorViewModel)
    , m_recordingViewModel(dependencies.recordingViewModel)
    , m_userDefaults(std::move(dependencies.userDefaults))
    , m_microphoneSettingsStore(std::move(dependencies.microphoneSettingsStore))
    , m_audioInputDeviceProvider(std::move(dependencies.audioInputDeviceProvider))
    , m_pulseContext(dependencies.pulseContext ? std::move(dependencies.pulseContext) : PulseContext::shared())
    , m_loginItemService(std::move(dependencies.loginItemService))
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : MonotonicClock::system())
    , m_focusedSettingsInput(dependencies.focusedSettingsInput)
    , m_microphoneLevelMonitor(new MicrophoneLevelMonitor(m_pulseContext, this))
    , m_saveQueue(std::make_shared<SaveQueue>())
{
    // Built on the same pulse context as the level monitor, and here in the body, where
    // m_pulseContext is sure to be set.
    if (!m_audioInputDeviceProvider) {
        m_audioInputDeviceProvider = std::make_shared<AudioInputDeviceProvider>(m_pulseContext);
    }
    const User shown = effectiveUser();
    // Gives the first save a user to build on when no view model can supply one.
    m_saveQueue->lastKnownUser = shown;
    m_rememberedNamesText = SettingsGeneralRules::storedRememberWords(shown).join(u", "_s);
    if (shown.settings) {
        // No control on this page edits these two values. They are kept as the fallbacks that
        // runSaves() hands to the update rules.
        m_fixPunctuation = shown.settings->fixPunctuation.value_or(true);
        m_aboutText = shown.settings->about.value_or(QString());
    }
    // Without a login item service the switch simply starts off.
    m_startAtLogin = m_loginItemService && m_loginItemService->status() == LoginItemService::Status::enabled;
    // Has to come before the connections and the refresh calls below, as those use the widgets it
    // creates, mostly without a null check.
    buildLayout();
    if (m_authViewModel) {
        // The names field is left out on purpose: rewriting it when the user changes elsewhere
        // would replace text that is still being typed.
        connect(m_authViewModel, &AuthViewModel::currentUserChanged, this, [this] {
            refreshLanguageRow();
            if (m_languagePicker) {
                m_languagePicker->refresh();
            }
        });
    }
    if (m_userDefaults) {
        connect(m_userDefaults.get(), &UserDefaults::changed, this, [this](const QString &key) {
            // The signal reports changes of other keys too; only the theme matters to the cards.
            if (key == defaultskey::appTheme.name) {
                refreshThemeCards();
            }
        });
    }
    if (m_callSensorViewModel) {
        connect(m_callSensorViewModel, &CallSensorViewModel::isAutoDetectMeetingsEnabledChanged, this,
            &SettingsGeneralTab::refreshSwitches);
    }
    if (m_recordingViewModel) {
        connect(m_recordingViewModel, &RecordingViewModel::hideFromScreenShareChanged, this,
            &SettingsGeneralTab::refreshSwitches);
    }
    refreshThemeCards();
    refreshLanguageRow();
    refreshMicrophoneRow();
    refreshSwitches();
}

SettingsGeneralTab::~SettingsGeneralTab()
{
    // The sheets call back into the tab: they go first, and the meter stops with them.
    delete m_languagePicker.data();
    // Lowered before the rest is taken down, so a late device notification would stop the meter
    // rather than start it again. Deleting a sheet that is not there does nothing, as its pointer
    // is null.
    m_isShowingDictationMicrophonePicker = false;
    delete m_microphonePicker.data();
    m_microphoneDeviceObserver.reset();
    m_microphoneLevelMonitor->stopMonitoring();
    // Names still waiting for their pause are sent now. The child widgets are alive until the base
    // destructor runs, so the refresh inside the save is valid, and the detached coroutine keeps
    // the queue and the repository alive after the tab has gone.
    flushPendingRememberedNamesSave();
}

QMessageBox *SettingsGeneralTab::currentAlert() const
{
    return m_alert;
}

SettingsLanguagePickerSheet *SettingsGeneralTab::languagePicker() const
{
    return m_languagePicker;
}

SettingsMicrophonePickerSheet *SettingsGeneralTab::microphonePicker() const
{
    return m_microphonePicker;
}

// The view model's user comes first, as it follows changes made anywhere in the app. The tab's own
// copy serves when there is no view model or it has no user.
User SettingsGeneralTab::effectiveUser() const
{
    if (m_authViewModel) {
        if (const std::optional<User> current = m_authViewModel->currentUser()) {
            return *current;
        }
    }
    return m_user;
}

// Runs once, from the constructor. It creates the controls and connects them, while the values
// they show come mostly from the refresh methods afterwards.
void SettingsGeneralTab::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(sectionSpacing);

    // Appearance.
    auto *appearance = new SettingsScreenCard(this);
    auto *themeRow = new QWidget(appearance);
    auto *themeLayout = new QHBoxLayout(themeRow);
    // The cards' pictures, below the room for their rings, line up with the label's top at 16.
    themeLayout->setContentsMargins(16, 16 - SettingsThemeCard::ringRoom, 16, 16);
    themeLayout->setSpacing(4);
    auto *themeLabel = SemanticLabel::plain(u"Theme"_s, systemFont(13), SemanticLabel::Role::label, themeRow);
    // The label repeats the cards' ring room: with a room of 3 the row's margin is 13, and these 3
    // bring the text back to 16, level with the pictures.
    themeLabel->setContentsMargins(0, SettingsThemeCard::ringRoom, 0, 0);
    themeLayout->addWidget(themeLabel, 0, Qt::AlignTop);
    themeLayout->addStretch(1);
    for (const GeneralThemeOption option : allGeneralThemeOptions) {
        auto *card = new SettingsThemeCard(option, themeRow);
        connect(card, &QAbstractButton::clicked, this, [this, option] { selectTheme(option); });
        m_themeCards.append(card);
        themeLayout->addWidget(card, 0, Qt::AlignTop);
        // Takes back the row's spacing of 4, so neighbouring cards stand edge to edge.
        themeLayout->addSpacing(-themeLayout->spacing());
    }
    appearance->add(themeRow);
    column->addWidget(new SettingsScreenSection(u"Appearance"_s, appearance, this));

    // Language.
    auto *language = new SettingsScreenCard(this);
    m_languageRow = new LanguageRowButton(language);
    auto *languageLayout = new QHBoxLayout(m_languageRow);
    languageLayout->setContentsMargins(rowInset, 18, rowInset, 14);
    languageLayout->setSpacing(16);
    auto *languageTexts = new QVBoxLayout;
    languageTexts->setSpacing(2);
    languageTexts->addWidget(
        SemanticLabel::plain(u"Language"_s, systemFont(13), SemanticLabel::Role::label, m_languageRow));
    languageTexts->addWidget(SemanticLabel::plain(
        u"Select your preferred language."_s, systemFont(11), SemanticLabel::Role::secondaryLabel, m_languageRow));
    languageLayout->addLayout(languageTexts, 1);
    auto *languageValue = new QHBoxLayout;
    languageValue->setSpacing(4);
    auto *languageSpinner = new SettingsProgressView(m_languageRow);
    // Stored through a more general pointer; refreshLanguageRow() casts it back, so only a
    // SettingsProgressView may be kept here. The same holds for m_namesSpinner.
    m_languageSpinner = languageSpinner;
    languageValue->addWidget(languageSpinner);
    m_languageName = SemanticLabel::plain(QString(), systemFont(13), SemanticLabel::Role::label, m_languageRow);
    languageValue->addWidget(m_languageName);
    languageValue->addWidget(new ChevronView(m_languageRow));
    languageLayout->addLayout(languageValue);
    // Has to run after the last child is added. Without it the labels, the spinner and the chevron
    // would take clicks and hover meant for the row.
    for (QWidget *child : m_languageRow->findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would take the button's text colour, not its own role's.
        child->setForegroundRole(QPalette::WindowText);
    }
    connect(m_languageRow, &QAbstractButton::clicked, this, &SettingsGeneralTab::openLanguagePicker);
    language->add(m_languageRow);
    language->addDivider();

    auto *names = new QWidget(language);
    auto *namesLayout = new QVBoxLayout(names);
    namesLayout->setContentsMargins(rowInset, 14, rowInset, 20);
    namesLayout->setSpacing(2);
    auto *namesTitle = new QHBoxLayout;
    namesTitle->setSpacing(6);
    namesTitle->addWidget(
        SemanticLabel::plain(u"Names to remember"_s, systemFont(13), SemanticLabel::Role::label, names));
    auto *namesSpinner = new SettingsProgressView(names);
    m_namesSpinner = namesSpinner;
    namesTitle->addWidget(namesSpinner);
    namesTitle->addStretch(1);
    namesLayout->addLayout(namesTitle);
    namesLayout->addWidget(
        SemanticLabel::plain(u"Kestrelune will use these when transcribing & dictating. Comma separate words."_s,
            systemFont(11), SemanticLabel::Role::secondaryLabel, names));
    namesLayout->addSpacing(8);
    SettingsScreenTextField::Options fieldOptions;
    fieldOptions.placeholder = u"eg: Kairo, Lumena, Quenvira"_s;
    fieldOptions.axis = SettingsScreenTextField::Axis::vertical;
    fieldOptions.focusedInput = m_focusedSettingsInput;
    fieldOptions.focusValue = SettingsScreenFocusedInput::rememberedNames;
    fieldOptions.lineLimit = std::pair(2, 3);
    m_namesField = new SettingsScreenTextField(std::move(fieldOptions), names);
    // Set before the connection below, so the initial text is not taken for an edit.
    m_namesField->setText(m_rememberedNamesText);
    m_namesField->editor()->setAccessibleName(u"Names to remember"_s);
    connect(m_namesField, &SettingsScreenTextField::textChanged, this, [this](const QString &text) {
        // Text the tab has put into the field itself is already in m_rememberedNamesText and ends
        // here; only typing goes on to schedule a save.
        if (text != m_rememberedNamesText) {
            editRememberedNames(text);
        }
    });
    namesLayout->addWidget(m_namesField);
    language->add(names);
    column->addWidget(new SettingsScreenSection(u"Language"_s, language, this));

    // Audio & capture.
    auto *audio = new SettingsScreenCard(this);
    auto *change = new SettingsScreenPillButton(u"Change"_s, SettingsScreenPillButton::Style::neutral);
    // "Change" alone would not tell a screen reader user what is changed.
    change->setAccessibleName(u"Change microphone"_s);
    m_changeMicrophoneButton = change;
    connect(change, &QAbstractButton::clicked, this, &SettingsGeneralTab::toggleDictationMicrophonePicker);
    auto *microphoneRow = new SettingsScreenRow(u"Microphone for Dictation"_s, QString(), change, audio);
    microphoneRow->layout()->setContentsMargins(rowInset, 14, rowInset, 14);
    m_microphoneSubtitle = microphoneRow->subtitleLabel();
    audio->add(microphoneRow);
    column->addWidget(new SettingsScreenSection(u"Audio & capture"_s, audio, this));

    // Behaviour.
    auto *behaviour = new SettingsScreenCard(this);
    m_startAtLoginSwitch = new SettingsSwitch(u"Start at login"_s);
    // Uses clicked rather than toggled: refreshSwitches() calls setChecked(), which emits toggled
    // but not clicked, so showing a state never runs the handler.
    connect(m_startAtLoginSwitch, &QAbstractButton::clicked, this, &SettingsGeneralTab::setStartAtLogin);
    behaviour->add(behaviourRow(u"Start at login"_s,
        u"Open Kestrelune automatically when you log in to this computer"_s, m_startAtLoginSwitch, behaviour));
    behaviour->addDivider();
    m_autoDetectSwitch = new SettingsSwitch(u"Auto-detect meetings"_s);
    connect(m_autoDetectSwitch, &QAbstractButton::clicked, this, [this](bool enabled) {
        if (m_callSensorViewModel) {
            m_callSensorViewModel->setAutoDetectMeetingsEnabled(enabled);
        }
        // The click has already flipped the switch, so it is set again from what the view model
        // holds.
        refreshSwitches();
    });
    behaviour->add(behaviourRow(u"Auto-detect meetings"_s,
        u"Get a notification to record when a meeting or call is detected"_s, m_autoDetectSwitch, behaviour));
    behaviour->addDivider();
    // Where windows cannot be hidden the switch shows off and says why, whatever the stored preference;
    // the preference itself stays as the user left it.
    const bool canHide = canHideWindowsFromScreenShare();
    m_hideFromScreenShareSwitch = new SettingsSwitch(u"Stay hidden while screen sharing"_s);
    m_hideFromScreenShareSwitch->setEnabled(canHide);
    if (canHide) {
        connect(m_hideFromScreenShareSwitch, &QAbstractButton::clicked, this, [this](bool hide) {
            if (m_recordingViewModel) {
                m_recordingViewModel->setHideFromScreenShare(hide);
            }
        });
    } else {
        m_hideFromScreenShareSwitch->setToolTip(screenShareHidingUnavailable.toString());
        m_hideFromScreenShareSwitch->setAccessibleDescription(screenShareHidingUnavailableReason.toString());
    }
    behaviour->add(behaviourRow(u"Stay hidden while screen sharing"_s,
        canHide ? u"Keep Kestrelune invisible in apps like Slack, Zoom, Meet, and Teams"_s
                : screenShareHidingUnavailableReason.toString(),
        m_hideFromScreenShareSwitch, behaviour));
    column->addWidget(new SettingsScreenSection(u"Behaviour"_s, behaviour, this));
    column->addStretch(1);
}

void SettingsGeneralTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; only a show made by the application counts as opening the tab.
    if (!event->spontaneous()) {
        generalTabDidAppear();
    }
}

void SettingsGeneralTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // Leaving the tab sends edited names at once rather than after the rest of the delay.
        flushPendingRememberedNamesSave();
    }
}

// Devices and the login item can change outside the application while the tab is hidden, so both
// are read again each time it appears.
void SettingsGeneralTab::generalTabDidAppear()
{
    refreshMicrophoneDevices();
    m_startAtLogin = m_loginItemService && m_loginItemService->status() == LoginItemService::Status::enabled;
    refreshSwitches();
}

// Gives the stored text as it is, even if it matches no option; only a missing store or a missing
// value becomes automatic.
QString SettingsGeneralTab::selectedThemeRaw() const
{
    if (!m_userDefaults) {
        return generalThemeOptionRawValue(GeneralThemeOption::automatic);
    }
    return m_userDefaults->get(defaultskey::appTheme)
        .value_or(generalThemeOptionRawValue(GeneralThemeOption::automatic));
}

GeneralThemeOption SettingsGeneralTab::selectedTheme() const
{
    // A stored value that names no known option counts as automatic, so one card can still be
    // shown as selected.
    return generalThemeOptionFromRawValue(selectedThemeRaw()).value_or(GeneralThemeOption::automatic);
}

void SettingsGeneralTab::selectTheme(GeneralThemeOption option)
{
    if (m_userDefaults) {
        m_userDefaults->set(defaultskey::appTheme, generalThemeOptionRawValue(option));
    }
    // The cards are set from the store, not from the option clicked: without a store the selection
    // goes back to automatic.
    refreshThemeCards();
}

SettingsThemeCard *SettingsGeneralTab::themeCard(GeneralThemeOption option) const
{
    for (SettingsThemeCard *card : m_themeCards) {
        if (card->option() == option) {
            return card;
        }
    }
    return nullptr;
}

void SettingsGeneralTab::refreshThemeCards()
{
    const GeneralThemeOption selected = selectedTheme();
    for (SettingsThemeCard *card : m_themeCards) {
        card->setSelected(card->option() == selected);
    }
}

QString SettingsGeneralTab::currentLanguageName() const
{
    return SettingsGeneralRules::languageName(currentLanguageCode());
}

QString SettingsGeneralTab::currentLanguageCode() const
{
    return SettingsGeneralRules::currentLanguageCode(effectiveUser());
}

void SettingsGeneralTab::setLanguageSearchText(const QString &text)
{
    m_languageSearchText = text;
}

QList<SettingsLanguage> SettingsGeneralTab::filteredLanguages() const
{
    return SettingsGeneralRules::filteredLanguages(m_languageSearchText);
}

void SettingsGeneralTab::openLanguagePicker()
{
    // Drops the search left from the last opening before the sheet is built, as the search text
    // lives in the tab and not in the sheet.
    m_languageSearchText.clear();
    m_isShowingLanguagePicker = true;
    showLanguagePicker();
}

void SettingsGeneralTab::closeLanguagePicker()
{
    m_isShowingLanguagePicker = false;
    if (SettingsLanguagePickerSheet *sheet = m_languagePicker) {
        // Cleared before hiding, so code that runs meanwhile finds no open sheet. The deletion is
        // deferred because this can be reached from one of the sheet's own handlers, which must
        // return first.
        m_languagePicker = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

void SettingsGeneralTab::showLanguagePicker()
{
    // A second request brings the open sheet up to date instead of stacking another on it.
    if (m_languagePicker) {
        m_languagePicker->refresh();
        return;
    }
    m_languagePicker = new SettingsLanguagePickerSheet(*this, this);
    m_languagePicker->open();
}

// Allows one language save at a time. Choosing the language already in use closes the sheet and
// sends nothing.
void SettingsGeneralTab::selectLanguage(const SettingsLanguage &language)
{
    if (m_isSavingLanguage) {
        return;
    }
    if (language.code == currentLanguageCode()) {
        closeLanguagePicker();
        return;
    }
    // Raised before the refresh below, which disables the row and starts its spinner from this
    // flag.
    m_isSavingLanguage = true;
    closeLanguagePicker();
    refreshLanguageRow();
    enqueueSave({ SaveKind::language, language.code, {} });
}

// Also drives the names spinner, so both kinds of save call it when they start and end. The
// language shown comes from the effective user, not from the choice just made, so a failed save
// has nothing to undo.
void SettingsGeneralTab::refreshLanguageRow()
{
    m_languageName->setText(currentLanguageName());
    m_languageRow->setEnabled(!m_isSavingLanguage);
    static_cast<SettingsProgressView *>(m_languageSpinner)->setRunning(m_isSavingLanguage);
    static_cast<SettingsProgressView *>(m_namesSpinner)->setRunning(m_isSavingRememberedNames);
}

void SettingsGeneralTab::editRememberedNames(const QString &text)
{
    m_rememberedNamesText = text;
    // A text set from code has to reach the field as well. The member is assigned first, so the
    // field's change signal finds both equal and does not come back here.
    if (m_namesField->text() != text) {
        m_namesField->setText(text);
    }
    scheduleRememberedNamesSave();
}

QStringList SettingsGeneralTab::parsedRememberedNames() const
{
    return SettingsGeneralRules::parsedRememberedNames(m_rememberedNamesText);
}

bool SettingsGeneralTab::hasRememberedNamesChanges() const
{
    return SettingsGeneralRules::hasRememberedNamesChanges(m_rememberedNamesText, effectiveUser());
}

// Restarts the wait at each edit: typing "Kai" starts three waits, of which the first two are
// cancelled and only the last leads to a save. An edit that returns to the saved names cancels the
// wait and starts none.
void SettingsGeneralTab::scheduleRememberedNamesSave()
{
    m_rememberNamesSaveTask.cancel();
    if (!hasRememberedNamesChanges()) {
        return;
    }
    // The task holds a guarded pointer and its own share of the clock, as it may still be waiting
    // when the tab is destroyed.
    m_rememberNamesSaveTask = TaskHandle([tab = QPointer(this), clock = m_clock](CancellationToken token) {
        return waitThenSaveNames(tab, clock, std::move(token));
    });
}

// Static, with parameters by value: they live in the coroutine's frame, so nothing is read through
// a tab that may have gone during the wait.
QCoro::Task<void> SettingsGeneralTab::waitThenSaveNames(
    QPointer<SettingsGeneralTab> tab, std::shared_ptr<MonotonicClock> clock, CancellationToken token)
{
    co_await clock->sleep(rememberedNamesSaveDelay, token);
    // The tab can be destroyed and the wait cancelled during the sleep, so both are checked before
    // the tab is touched.
    if (!tab || token.isCancelled()) {
        co_return;
    }
    // The wait this handle stood for is over, so it is cleared before the save starts.
    tab->m_rememberNamesSaveTask = TaskHandle();
    tab->saveRememberedNames();
}

void SettingsGeneralTab::cancelRememberedNamesSave()
{
    m_rememberNamesSaveTask.cancel();
    m_rememberNamesSaveTask = TaskHandle();
}

// Does nothing unless a wait is pending, so it can be called at each hide and from the destructor.
// The wait is cancelled first, or the same names could be sent twice.
void SettingsGeneralTab::flushPendingRememberedNamesSave()
{
    if (!hasPendingRememberedNamesSave()) {
        return;
    }
    cancelRememberedNamesSave();
    saveRememberedNames();
}

void SettingsGeneralTab::saveRememberedNames()
{
    // Text edited while a save is running is not lost by returning here: when that save succeeds,
    // handleRememberedNamesSaved() compares again and schedules another.
    if (m_isSavingRememberedNames || !hasRememberedNamesChanges()) {
        return;
    }
    m_isSavingRememberedNames = true;
    refreshLanguageRow();
    enqueueSave({ SaveKind::rememberedNames, {}, parsedRememberedNames() });
}

// Starts a runner only if none is active; a running one finds the new entry at its next turn. A
// language chosen while names are being saved is therefore sent after them, from the user that
// save returned, and does not carry the old names back.
void SettingsGeneralTab::enqueueSave(PendingSave save)
{
    m_saveQueue->pending.push_back(std::move(save));
    if (m_saveQueue->isRunning) {
        return;
    }
    m_saveQueue->isRunning = true;
    startDetached(runSaves(m_saveQueue, QPointer(this), m_authViewModel, m_settingsRepository));
}

// Holds the queue and the repository by shared ownership, and the tab and the view model by
// guarded pointers, which are checked again after the wait for the reply. Saves thus finish even
// when the tab is closed halfway.
QCoro::Task<void> SettingsGeneralTab::runSaves(std::shared_ptr<SaveQueue> queue, QPointer<SettingsGeneralTab> tab,
    QPointer<AuthViewModel> auth, std::shared_ptr<SettingsRepositoryProtocol> repository)
{
    while (!queue->pending.empty()) {
        const PendingSave save = queue->pending.front();
        queue->pending.pop_front();
        // Built only now, from the user the save before this one returned.
        User base = queue->lastKnownUser;
        // The view model's current user is preferred. The queue's copy is the base when the view
        // model is absent, has gone or has no user.
        if (auth != nullptr && auth->currentUser()) {
            base = *auth->currentUser();
        }
        SettingsGeneralRules::Fallbacks fallbacks;
        // The values are read at each turn, as the tab may have gone since the save was queued;
        // the update is then built with default fallbacks.
        if (tab) {
            fallbacks = { tab->m_fixPunctuation, tab->m_aboutText };
        }
        const SettingsUpdate update = save.kind == SaveKind::language
            ? SettingsGeneralRules::languageUpdate(base, save.languageCode, fallbacks)
            : SettingsGeneralRules::namesUpdate(base, save.names, fallbacks);
        std::optional<User> returned;
        std::optional<QString> failure;
        // A missing repository is treated like a failed request, so the busy flags come down by
        // the same path.
        if (!repository) {
            failure = u"Settings cannot be saved right now."_s;
        } else {
            try {
                returned = co_await repository->updateSettings(update);
            } catch (const CancelledError &) {
                // A cancelled save reports nothing; the flags still come down below.
            } catch (const std::exception &error) {
                failure = describeError(error);
            }
        }
        // The result is kept and published before the tab is looked at: the next queued save and
        // the rest of the app need it even if the tab has gone.
        if (returned) {
            queue->lastKnownUser = *returned;
            if (auth) {
                auth->setCurrentUser(*returned);
            }
        }
        if (!tab) {
            // Goes on with the queue instead of ending, so names queued behind a language change
            // are still sent.
            continue;
        }
        if (returned) {
            if (save.kind == SaveKind::language) {
                tab->handleLanguageSaved();
            } else {
                tab->handleRememberedNamesSaved(*returned, save.names);
            }
        } else {
            // The failure is empty after a cancelled request; the flags are then lowered and no
            // alert is shown.
            tab->failSave(save.kind, failure);
        }
    }
    // Nothing suspends between the last check of the queue and this line, so a save queued on the
    // same thread either is seen by the loop or starts a new runner.
    queue->isRunning = false;
}

void SettingsGeneralTab::handleLanguageSaved()
{
    m_isSavingLanguage = false;
    m_isShowingLanguagePicker = false;
    refreshLanguageRow();
    // Emitted last, so a listener finds the flags and the row already settled.
    Q_EMIT languageSaveEnded();
}

void SettingsGeneralTab::handleRememberedNamesSaved(const User &returned, const QStringList &sentNames)
{
    // Without a view model, effectiveUser() gives this copy. It has to be replaced before the
    // comparison below, or the names just saved would still look unsaved and be sent again.
    if (!m_authViewModel) {
        m_user = returned;
    }
    // The field takes the returned words only if it still holds what was sent. If "Kairo" was sent
    // and the field now reads "Kairo, Lumena", the text stays and the check below schedules a save
    // for it.
    if (parsedRememberedNames() == sentNames && returned.settings && returned.settings->rememberWords) {
        m_rememberedNamesText = returned.settings->rememberWords->join(u", "_s);
        m_namesField->setText(m_rememberedNamesText);
    }
    m_isSavingRememberedNames = false;
    refreshLanguageRow();
    if (hasRememberedNamesChanges()) {
        scheduleRememberedNamesSave();
    }
    Q_EMIT rememberedNamesSaveEnded();
}

// Lowers the flag of the save that failed, which makes another try possible. The names typed stay
// in the field, and nothing is sent again until the next edit.
void SettingsGeneralTab::failSave(SaveKind kind, const std::optional<QString> &message)
{
    if (kind == SaveKind::language) {
        m_isSavingLanguage = false;
    } else {
        m_isSavingRememberedNames = false;
    }
    refreshLanguageRow();
    if (message) {
        showError(*message);
    }
    if (kind == SaveKind::language) {
        Q_EMIT languageSaveEnded();
    } else {
        Q_EMIT rememberedNamesSaveEnded();
    }
}

// This method and the two after it apply the choice rules to the stored selection and the device
// list as last read, so they are only as fresh as the last refreshMicrophoneDevices().
QString SettingsGeneralTab::dictationMicrophoneSubtitle() const
{
    return SettingsMicrophoneChoice::dictationMicrophoneSubtitle(m_selectedDictationMicrophoneUID, m_microphoneDevices);
}

std::optional<QString> SettingsGeneralTab::effectiveDictationMicrophoneUID() const
{
    return SettingsMicrophoneChoice::effectiveDictationMicrophoneUID(
        m_selectedDictationMicrophoneUID, m_microphoneDevices);
}

bool SettingsGeneralTab::isSystemDefaultMicrophoneSelected() const
{
    return SettingsMicrophoneChoice::isSystemDefaultMicrophoneSelected(
        m_selectedDictationMicrophoneUID, m_microphoneDevices);
}

// Reads the device list and the stored choice together, so that the row and an open sheet never
// mix a new list with an old choice. Without a store the choice is read as none.
void SettingsGeneralTab::refreshMicrophoneDevices()
{
    m_microphoneDevices = m_audioInputDeviceProvider->availableInputDevices();
    m_selectedDictationMicrophoneUID
        = m_microphoneSettingsStore ? m_microphoneSettingsStore->selectedDictationMicrophoneUID() : std::nullopt;
    refreshMicrophoneRow();
    if (m_microphonePicker) {
        m_microphonePicker->refresh();
    }
}

void SettingsGeneralTab::refreshMicrophoneRow()
{
    if (m_microphoneSubtitle != nullptr) {
        m_microphoneSubtitle->setText(dictationMicrophoneSubtitle());
    }
}

void SettingsGeneralTab::toggleDictationMicrophonePicker()
{
    // Read before the sheet is built, so it opens on the devices present now.
    refreshMicrophoneDevices();
    if (m_isShowingDictationMicrophonePicker) {
        dismissDictationMicrophonePicker();
    } else {
        showMicrophonePicker();
    }
}

void SettingsGeneralTab::showMicrophonePicker()
{
    // Raised before microphonePickerDidAppear(), as the meter starts only while this flag is set.
    m_isShowingDictationMicrophonePicker = true;
    m_microphonePicker = new SettingsMicrophonePickerSheet(*this, this);
    m_microphonePicker->open();
    microphonePickerDidAppear();
}

void SettingsGeneralTab::dismissDictationMicrophonePicker()
{
    // Lowered first, so a device change arriving while the sheet closes cannot start the meter
    // again.
    m_isShowingDictationMicrophonePicker = false;
    if (SettingsMicrophonePickerSheet *sheet = m_microphonePicker) {
        m_microphonePicker = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    microphonePickerDidDisappear();
}

// The devices are read before the meter starts, as the microphone it listens to is worked out from
// that list. The observer then follows later changes for as long as the sheet is shown.
void SettingsGeneralTab::microphonePickerDidAppear()
{
    refreshMicrophoneDevices();
    startMicrophoneDeviceObserver();
    updateMicrophoneLevelMonitoring();
}

void SettingsGeneralTab::microphonePickerDidDisappear()
{
    m_microphoneDeviceObserver.reset();
    m_microphoneLevelMonitor->stopMonitoring();
}

void SettingsGeneralTab::startMicrophoneDeviceObserver()
{
    // Keeps one observer at a time; the guarded pointer in its callback covers a notification that
    // arrives after the tab has gone.
    if (m_microphoneDeviceObserver) {
        return;
    }
    m_microphoneDeviceObserver = AudioInputDeviceChangeObserver::startObserving(
        [tab = QPointer(this)] {
            if (tab) {
                tab->handleMicrophoneDevicesChanged();
            }
        },
        m_pulseContext);
}

void SettingsGeneralTab::handleMicrophoneDevicesChanged()
{
    // A notification can arrive after the sheet was dismissed; the meter must not run then, and
    // the list is read again at the next opening anyway.
    if (!m_isShowingDictationMicrophonePicker) {
        m_microphoneLevelMonitor->stopMonitoring();
        return;
    }
    refreshMicrophoneDevices();
    updateMicrophoneLevelMonitoring();
}

// The one place that decides whether the meter runs. It is called after each change of the devices
// or the choice, so the level shown belongs to the microphone in effect.
void SettingsGeneralTab::updateMicrophoneLevelMonitoring()
{
    if (m_isShowingDictationMicrophonePicker) {
        m_microphoneLevelMonitor->startMonitoring(effectiveDictationMicrophoneUID());
    } else {
        m_microphoneLevelMonitor->stopMonitoring();
    }
}

// Saves the choice, then updates the row, the open sheet and the meter. The sheet stays open, so
// the level of the new microphone can be watched.
void SettingsGeneralTab::selectMicrophone(const AudioInputDevice &device)
{
    if (m_microphoneSettingsStore) {
        m_microphoneSettingsStore->setDictationMicrophoneUID(device.uid);
    }
    m_selectedDictationMicrophoneUID = device.uid;
    refreshMicrophoneRow();
    if (m_microphonePicker) {
        m_microphonePicker->refresh();
    }
    updateMicrophoneLevelMonitoring();
}

void SettingsGeneralTab::selectSystemDefaultMicrophone()
{
    // The system default is stored as a marker in place of a device's identifier, so it counts as
    // a choice of its own. The store's marker is used if there is one, since that is where the
    // value is written.
    const QString marker = m_microphoneSettingsStore ? m_microphoneSettingsStore->systemDefaultMicrophoneUID()
                                                     : SettingsMicrophoneChoice::systemDefaultMicrophoneUID.toString();
    if (m_microphoneSettingsStore) {
        m_microphoneSettingsStore->setDictationMicrophoneUID(marker);
    }
    m_selectedDictationMicrophoneUID = marker;
    refreshMicrophoneRow();
    if (m_microphonePicker) {
        m_microphonePicker->refresh();
    }
    updateMicrophoneLevelMonitoring();
}

void SettingsGeneralTab::setStartAtLogin(bool enabled)
{
    std::optional<QString> failure;
    if (!m_loginItemService) {
        failure = u"Starting at login is not available."_s;
    } else {
        try {
            if (enabled) {
                m_loginItemService->registerItem();
            } else {
                m_loginItemService->unregisterItem();
            }
        } catch (const LoginItemError &error) {
            failure = error.errorDescription();
        }
    }
    // Read back from the service rather than taken from the click: if registering throws and the
    // item is not enabled, the switch returns to off before the alert appears.
    m_startAtLogin = m_loginItemService && m_loginItemService->status() == LoginItemService::Status::enabled;
    refreshSwitches();
    if (failure) {
        showError(*failure);
    }
}

// Sets each switch from its source, so a click that had no effect is undone here. Auto-detection
// is disabled without its view model, and hiding shows off wherever windows cannot be hidden.
void SettingsGeneralTab::refreshSwitches()
{
    m_startAtLoginSwitch->setChecked(m_startAtLogin);
    m_autoDetectSwitch->setEnabled(m_callSensorViewModel != nullptr);
    m_autoDetectSwitch->setChecked(
        m_callSensorViewModel != nullptr && m_callSensorViewModel->isAutoDetectMeetingsEnabled());
    m_hideFromScreenShareSwitch->setChecked(canHideWindowsFromScreenShare() && m_recordingViewModel != nullptr
        && m_recordingViewModel->hideFromScreenShare());
}

void SettingsGeneralTab::showError(const QString &message)
{
    // Only one alert is shown at a time; a newer message replaces the older one.
    if (m_alert) {
        m_alert->close();
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, u"Error"_s, message, QMessageBox::NoButton, this);
    // As the only button, and with the reject role, it also answers the Escape key.
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    styleAlert(*alert);
    m_alert = alert;
    // Returns at once, unlike exec(), so failSave() can go on to emit its signal while the alert
    // is still open.
    alert->open();
}

} // namespace kestrelune
