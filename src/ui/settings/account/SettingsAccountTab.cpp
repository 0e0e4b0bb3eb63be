/*
 * Shows and edits the signed-in account: typed text is kept in members, saved after a pause, and
 * reconciled with the user the service returns. An edit runs from a field through editName or
 * editAbout to scheduleProfileSave, waitThenSave, saveProfile and runProfileSave, and ends in
 * applySavedProfile or failProfileSave. Picture uploads take a parallel path with a flag of their
 * own. Other account changes go through takeUser, then refresh redraws the parts that depend on
 * the user. The coroutines are static and hold guarded pointers and shared ownership, so a request
 * can finish after the tab is gone.
 */
#include "ui/settings/account/SettingsAccountTab.h"

#include "accounts/AuthViewModel.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/Error.h"
#include "settings/account/SettingsNameRules.h"
#include "settings/service/SettingsRepository.h"
#include "ui/AuthTextField.h"
#include "ui/DisplayFont.h"
#include "ui/FieldFrame.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/RemoteImageLoader.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/WarningAlert.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/account/SettingsImageData.h"
#include "ui/settings/account/SettingsProfilePictureButton.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The Account tab's cards have smaller corners than the other tabs', and their dividers start at the
// settings rows' inset of 16.
constexpr SettingsScreenCard::Shape accountCardShape { .cornerRadius = 14, .dividerInset = 16 };
constexpr int nameFieldWidth = 160;

// The About text of a user's settings; empty when the user has none.
QString aboutOf(const User &user)
{
    return user.settings ? user.settings->about.value_or(QString()) : QString();
}

// The capsule-shaped secondary button of the settings rows.
class PillButton : public QPushButton {
public:
    explicit PillButton(const QString &title, QWidget *parent = nullptr)
        : QPushButton(title, parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFont(systemFont(12, QFont::Medium));
        setAttribute(Qt::WA_Hover);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // 28 leaves 14 on each side of the title. The width follows the text, so the button
        // changes size when refresh switches between "Set" and "Change".
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(text()) + 28, 26 };
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // At the hinted height of 26 the bounds are 25 high and the radius is 12.5, which makes
        // both ends half circles.
        const qreal radius = bounds.height() / 2;
        // Pressed wins over hovered, and hovered over the resting fill.
        const double fill = isDown() ? 0.16 : (underMouse() ? 0.11 : 0.07);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, fill));
        painter.drawRoundedRect(bounds, radius, radius);
        if (hasFocus()) {
            painter.setPen(QPen(colors.blue, 1.5));
            painter.setBrush(Qt::NoBrush);
            // The inset of 0.75 is half the pen's width, so the ring stays within the pill.
            painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
        }
        painter.setPen(isEnabled() ? colors.label : colors.placeholderText);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The multi-line settings field: two to three lines high in the rounded frame of the text fields.
class AboutField : public QWidget {
public:
    explicit AboutField(QWidget *parent = nullptr)
        : QWidget(parent)
        , m_editor(new QPlainTextEdit(this))
    {
        m_editor->setFrameShape(QFrame::NoFrame);
        m_editor->setFont(fieldFont(font()));
        m_editor->setPlaceholderText(u"eg: Product designer at Acme"_s);
        // Tab moves on to the next control instead of typing a tab character, so keyboard users
        // are not caught in the field.
        m_editor->setTabChangesFocus(true);
        m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        OverlayScrollerScrollView::configureScrollBars(*m_editor, Qt::Vertical, true);
        // The editor paints no background of its own, so the frame that this widget draws
        // underneath shows through.
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setAutoFillBackground(false);
        m_editor->installEventFilter(this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->addWidget(m_editor);
        const int line = QFontMetrics(m_editor->font()).lineSpacing();
        // 24 is the layout's 8 above and 8 below, plus 8 for the editor's inner margins. With a
        // line spacing of 16, the field is between 56 and 72 high.
        setMinimumHeight(2 * line + 24);
        setMaximumHeight(3 * line + 24);
    }

    [[nodiscard]] QPlainTextEdit *editor() const { return m_editor; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The focus belongs to the editor while the frame is painted by this widget, so a focus
        // change has to trigger the repaint here. The event itself is passed on.
        if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            update();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent * /*event*/) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        paintFieldFrame(painter, QRectF(rect()), std::nullopt,
            m_editor->hasFocus() ? colors.blue : withOpacity(colors.primary, 0.15));
    }

private:
    QPlainTextEdit *m_editor;
};

// Colours the name field's outline while it has the keyboard focus.
class FocusOutline : public QObject {
public:
    // The field is the parent and so owns this object, which lives exactly as long as the pointer
    // it keeps.
    explicit FocusOutline(AuthTextField *field)
        : QObject(field)
        , m_field(field)
    {
        // The inner editor receives the focus events, not the field around it.
        field->editor()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            m_field->setIsFocused(true);
        } else if (event->type() == QEvent::FocusOut) {
            m_field->setIsFocused(false);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AuthTextField *m_field;
};

} // namespace

// Leaves the clock and the file chooser empty; the constructor replaces them with the system's.
SettingsAccountTab::Dependencies SettingsAccountTab::Dependencies::resolve(
    ServiceContainer &container, User user, AuthViewModel *authViewModel)
{
    Dependencies dependencies;
    dependencies.user = std::move(user);
    dependencies.authViewModel = authViewModel;
    dependencies.settingsRepository = container.resolve(servicekey::settingsRepository);
    dependencies.imageLoader = container.resolve(servicekey::remoteImageLoader);
    return dependencies;
}

// The texts are derived from m_user, which is declared, and therefore initialized, before them. A
// missing punctuation setting counts as on, whether the flag alone or all of the settings are
// absent.
SettingsAccountTab::SettingsAccountTab(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_user(std::move(dependencies.user))
    , m_authViewModel(dependencies.authViewModel)
    , m_settingsRepository(std::move(dependencies.settingsRepository))
    , m_imageLoader(std::move(dependencies.imageLoader))
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : MonotonicClock::system())
    , m_chooseImageFile(
          dependencies.chooseImageFile ? std::move(dependencies.chooseImageFile) : &systemImageFileChooser)
    , m_nameText(SettingsNameRules::displayName(m_user))
    , m_aboutText(aboutOf(m_user))
    , m_fixPunctuation(m_user.settings ? m_user.settings->fixPunctuation.value_or(true) : true)
{
    // Has to come before refresh, which writes through the widget pointers that are set here.
    buildLayout();
    if (m_authViewModel) {
        // A changed user updates the address, the buttons and the picture, but refresh leaves both
        // text fields alone, so half-typed text survives.
        connect(m_authViewModel, &AuthViewModel::currentUserChanged, this, &SettingsAccountTab::refresh);
    }
    refresh();
}

SettingsAccountTab::~SettingsAccountTab()
{
    // A window closed within the pause still saves what was typed.
    flushPendingProfileSave();
}

std::optional<QString> SettingsAccountTab::systemImageFileChooser(QWidget *parent)
{
    return SettingsImageData::chooseImageFile(parent, u"Choose Profile Picture"_s);
}

void SettingsAccountTab::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(34);

    auto *profileCard = new SettingsScreenCard(accountCardShape);
    m_pictureButton = new SettingsProfilePictureButton(m_imageLoader);
    connect(m_pictureButton, &QAbstractButton::clicked, this, &SettingsAccountTab::chooseProfilePicture);
    profileCard->add(new SettingsScreenRow(u"Profile picture"_s, std::nullopt, m_pictureButton, profileCard));
    profileCard->addDivider();

    auto *nameColumn = new QWidget;
    auto *nameLayout = new QVBoxLayout(nameColumn);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(4);
    m_nameField = new AuthTextField(QString(), nameColumn);
    m_nameField->setShowsBackground(false);
    m_nameField->setFixedWidth(nameFieldWidth);
    m_nameField->setText(m_nameText);
    m_nameField->editor()->setAccessibleName(u"Name"_s);
    new FocusOutline(m_nameField);
    connect(m_nameField, &AuthTextField::textEdited, this, &SettingsAccountTab::editName);
    nameLayout->addWidget(m_nameField, 0, Qt::AlignRight);
    m_nameError = SemanticLabel::plain(
        u"Name cannot be empty"_s, systemFont(11, QFont::Medium), SemanticLabel::Role::red, nameColumn);
    nameLayout->addWidget(m_nameError, 0, Qt::AlignRight);
    profileCard->add(new SettingsScreenRow(u"Name"_s, std::nullopt, nameColumn, profileCard));
    profileCard->addDivider();

    auto *aboutBlock = new QWidget(profileCard);
    auto *aboutLayout = new QVBoxLayout(aboutBlock);
    aboutLayout->setContentsMargins(16, 16, 16, 16);
    aboutLayout->setSpacing(8);
    auto *aboutTexts = new QVBoxLayout;
    aboutTexts->setSpacing(2);
    aboutTexts->addWidget(SemanticLabel::plain(u"About"_s, systemFont(13), SemanticLabel::Role::label, aboutBlock));
    aboutTexts->addWidget(SemanticLabel::plain(u"What would you like your AI to know about you?"_s, systemFont(12),
        SemanticLabel::Role::secondaryLabel, aboutBlock));
    aboutLayout->addLayout(aboutTexts);
    auto *aboutField = new AboutField(aboutBlock);
    m_aboutField = aboutField->editor();
    m_aboutField->setPlainText(m_aboutText);
    m_aboutField->setAccessibleName(u"About"_s);
    connect(m_aboutField, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires when code sets the text. Comparing with the stored text keeps
        // such updates from being taken for an edit and starting a save.
        if (m_aboutField->toPlainText() != m_aboutText) {
            editAbout(m_aboutField->toPlainText());
        }
    });
    aboutLayout->addWidget(aboutField);
    profileCard->add(aboutBlock);

    auto *accountCard = new SettingsScreenCard(accountCardShape);
    m_emailButton = new PillButton(u"Change"_s);
    m_emailButton->setAccessibleName(u"Change email"_s);
    connect(m_emailButton, &QPushButton::clicked, this,
        [this] { Q_EMIT changeEmailRequested(shownUser().email, emailSheetIsPasswordSet()); });
    auto *emailRow = new SettingsScreenRow(u"Email"_s, QString(), m_emailButton, accountCard);
    // Kept because refresh writes the shown user's address into the row's subtitle.
    m_emailLabel = emailRow->subtitleLabel();
    m_emailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    accountCard->add(emailRow);
    accountCard->addDivider();
    m_passwordButton = new PillButton(u"Change"_s);
    connect(m_passwordButton, &QPushButton::clicked, this,
        [this] { Q_EMIT changePasswordRequested(passwordSheetIsPasswordSet()); });
    accountCard->add(new SettingsScreenRow(u"Password"_s, std::nullopt, m_passwordButton, accountCard));

    column->addWidget(new SettingsScreenSection(u"Profile"_s, profileCard, this));
    column->addWidget(new SettingsScreenSection(u"Account"_s, accountCard, this));
    column->addStretch(1);
}

void SettingsAccountTab::refresh()
{
    const User user = shownUser();
    m_emailLabel->setText(user.email);
    // The flag is optional and only an explicit false counts. A missing flag gives "Change", which
    // matches passwordSheetIsPasswordSet.
    const bool hasNoPassword = user.isPasswordSet == false;
    m_passwordButton->setText(hasNoPassword ? u"Set"_s : u"Change"_s);
    m_passwordButton->setAccessibleName(hasNoPassword ? u"Set password"_s : u"Change password"_s);
    m_passwordButton->updateGeometry();
    // A name of spaces alone also shows the error; saveProfile refuses it by the same test.
    m_nameError->setVisible(m_nameText.trimmed().isEmpty());

    // Uses the name as typed, so the avatar follows the field before anything is saved.
    m_pictureButton->setAvatar(SettingsNameRules::accountDisplayName(m_nameText, m_user), user.email, user.photoUrl);
    m_pictureButton->setUploading(m_isUploadingProfilePicture);
    const QString pictureHint = user.photoUrl ? u"Change profile picture"_s : u"Upload profile picture"_s;
    m_pictureButton->setToolTip(pictureHint);
    m_pictureButton->setAccessibleName(pictureHint);
}

User SettingsAccountTab::shownUser() const
{
    // The guarded pointer turns null when the view model is destroyed; that case and a view model
    // without a current user both fall back to m_user.
    if (m_authViewModel) {
        if (const auto current = m_authViewModel->currentUser()) {
            return *current;
        }
    }
    return m_user;
}

bool SettingsAccountTab::hasProfileChanges() const
{
    const User user = shownUser();
    // A trailing space is no change in the name but is one in About: "A " equals a stored "A" in
    // the first comparison and differs in the second.
    return m_nameText.trimmed() != SettingsNameRules::displayName(user) || m_aboutText != aboutOf(user);
}

bool SettingsAccountTab::passwordSheetIsPasswordSet() const
{
    return shownUser().isPasswordSet.value_or(true);
}

bool SettingsAccountTab::emailSheetIsPasswordSet() const
{
    // A missing flag gives false here and true in passwordSheetIsPasswordSet, so the two must not
    // be merged.
    return shownUser().isPasswordSet == true;
}

void SettingsAccountTab::editName(const QString &text)
{
    if (text == m_nameText) {
        return;
    }
    m_nameText = text;
    // Only touches the field when the edit came from elsewhere; resetting it during typing would
    // move the cursor.
    if (m_nameField->text() != text) {
        m_nameField->setText(text);
    }
    // Updates the empty-name error and the avatar, both of which depend on the typed name.
    refresh();
    Q_EMIT nameTextChanged(m_nameText);
    scheduleProfileSave();
}

void SettingsAccountTab::editAbout(const QString &text)
{
    if (text == m_aboutText) {
        return;
    }
    // Stored before the field is set: setPlainText fires textChanged, and the handler then finds
    // equal text and stops. No refresh follows, since nothing there reads About.
    m_aboutText = text;
    if (m_aboutField->toPlainText() != text) {
        m_aboutField->setPlainText(text);
    }
    scheduleProfileSave();
}

void SettingsAccountTab::scheduleProfileSave()
{
    // Each edit restarts the pause. With edits at 0 and 400 ms, the save is due at 1000 ms, not at
    // 600.
    m_profileSaveTask.cancel();
    m_hasPendingProfileSave = false;
    // Typing back to the saved values ends here with the old wait cancelled, so no request is
    // sent.
    if (!hasProfileChanges()) {
        return;
    }
    m_hasPendingProfileSave = true;
    // The task captures a guarded pointer and its own share of the clock, so it does not depend on
    // the tab outliving the wait.
    m_profileSaveTask = TaskHandle([tab = QPointer(this), clock = m_clock](
                                       CancellationToken token) { return waitThenSave(tab, clock, std::move(token)); });
}

QCoro::Task<void> SettingsAccountTab::waitThenSave(
    QPointer<SettingsAccountTab> tab, std::shared_ptr<MonotonicClock> clock, CancellationToken token)
{
    co_await clock->sleep(profileSaveDelay, token);
    // After the pause the tab may be gone, or a newer edit or a flush may have cancelled this
    // wait; in each case this one must not save.
    if (!tab || token.isCancelled()) {
        co_return;
    }
    // Cleared before saving, so that hiding the tab right afterwards does not flush the same edit
    // again.
    tab->m_hasPendingProfileSave = false;
    tab->saveProfile();
}

void SettingsAccountTab::flushPendingProfileSave()
{
    if (!m_hasPendingProfileSave) {
        return;
    }
    // Stops the wait first; otherwise it could end later and try a second save. saveProfile still
    // applies its own checks, so a blank name is not sent here either.
    m_profileSaveTask.cancel();
    m_hasPendingProfileSave = false;
    saveProfile();
}

void SettingsAccountTab::hideEvent(QHideEvent *event)
{
    flushPendingProfileSave();
    QWidget::hideEvent(event);
}

void SettingsAccountTab::saveProfile()
{
    // One request at a time. Text typed meanwhile is not lost by returning, because
    // applySavedProfile looks for remaining changes and schedules them.
    if (m_isSavingProfile) {
        return;
    }
    const QString name = m_nameText.trimmed();
    // Name and About travel in one update, so a blank name holds back an edited About as well.
    if (name.isEmpty() || !hasProfileChanges()) {
        return;
    }
    // Set before the task starts: should it finish without suspending, applySavedProfile has
    // already cleared the flag, and setting it afterwards would block later saves.
    m_isSavingProfile = true;
    const User user = shownUser();
    const std::optional<UserSettings> &settings = user.settings;
    SettingsUpdate update;
    update.name = name;
    // The update also carries settings that this tab does not edit, filled from the shown user.
    // Where they are missing, it sends the remembered punctuation flag, an empty word list and
    // "en".
    update.fixPunctuation = settings && settings->fixPunctuation ? *settings->fixPunctuation : m_fixPunctuation;
    update.rememberWords = settings ? settings->rememberWords.value_or(QStringList()) : QStringList();
    update.language = settings ? settings->language.value_or(u"en"_s) : u"en"_s;
    update.about = m_aboutText;
    startDetached(runProfileSave(QPointer(this), m_authViewModel, m_settingsRepository, std::move(update)));
}

// Parameters are taken by value so that they live in the coroutine's frame across the wait. The
// sent name and About are needed again afterwards.
QCoro::Task<void> SettingsAccountTab::runProfileSave(QPointer<SettingsAccountTab> tab, QPointer<AuthViewModel> auth,
    std::shared_ptr<SettingsRepositoryProtocol> repository, SettingsUpdate update)
{
    try {
        auto saving = repository->updateSettings(update);
        const User returned = co_await std::move(saving);
        // The account is the service's from now on, whether or not the tab is still there.
        if (auth) {
            // Must come before applySavedProfile, whose check for remaining changes compares the
            // fields with the current user; against the old one, the text just saved would look
            // unsaved.
            auth->setCurrentUser(returned);
        }
        if (tab) {
            tab->applySavedProfile(returned, update.name, update.about);
        }
    } catch (const std::exception &error) {
        // A failure after the tab is gone is dropped, as there is nowhere left to show it.
        if (tab) {
            tab->failProfileSave(describeError(error));
        }
    }
}

void SettingsAccountTab::applySavedProfile(const User &returned, const QString &sentName, const QString &sentAbout)
{
    // Without a view model the returned user has to be stored here, before the comparison with the
    // shown user below.
    if (!m_authViewModel) {
        takeUser(returned);
    }
    // Text typed while the request was under way stays; it is saved next.
    if (m_nameText.trimmed() == sentName) {
        m_nameText = SettingsNameRules::displayName(returned);
        m_nameField->setText(m_nameText);
        m_nameField->editor()->setAccessibleName(u"Name"_s);
        Q_EMIT nameTextChanged(m_nameText);
    }
    if (m_aboutText == sentAbout && returned.settings && returned.settings->about) {
        // Stored first, so the textChanged handler sees equal text and does not treat the
        // service's answer as an edit.
        m_aboutText = *returned.settings->about;
        if (m_aboutField->toPlainText() != m_aboutText) {
            m_aboutField->setPlainText(m_aboutText);
            m_aboutField->setAccessibleName(u"About"_s);
        }
    }
    if (returned.settings && returned.settings->fixPunctuation) {
        m_fixPunctuation = *returned.settings->fixPunctuation;
    }
    // Cleared before the next save is scheduled and before the signal, so listeners already see
    // the save as ended.
    m_isSavingProfile = false;
    refresh();
    if (hasProfileChanges()) {
        scheduleProfileSave();
    }
    Q_EMIT profileSaveEnded();
}

void SettingsAccountTab::failProfileSave(const QString &message)
{
    // The typed text stays in the fields and still counts as a change, so the save after a further
    // edit sends it again.
    m_isSavingProfile = false;
    showAlert(u"Error"_s, message);
    Q_EMIT profileSaveEnded();
}

void SettingsAccountTab::chooseProfilePicture()
{
    if (m_isUploadingProfilePicture) {
        return;
    }
    if (const std::optional<QString> path = m_chooseImageFile(this)) {
        startProfilePictureUpload(*path);
    }
}

void SettingsAccountTab::startProfilePictureUpload(const QString &imagePath)
{
    // Checked here as well as in chooseProfilePicture, because this method is public and can be
    // called without the chooser.
    if (m_isUploadingProfilePicture) {
        return;
    }
    // Set before refresh, which passes the flag to the picture button.
    m_isUploadingProfilePicture = true;
    refresh();
    startDetached(runProfilePictureUpload(QPointer(this), m_authViewModel, m_settingsRepository, imagePath));
}

QCoro::Task<void> SettingsAccountTab::runProfilePictureUpload(QPointer<SettingsAccountTab> tab,
    QPointer<AuthViewModel> auth, std::shared_ptr<SettingsRepositoryProtocol> repository, QString imagePath)
{
    try {
        auto conversion = SettingsImageData::jpegData(imagePath);
        QByteArray jpeg = co_await std::move(conversion);
        // A new UUID gives each upload its own name: "profile_", 36 upper-case characters and
        // ".jpg" make 48 characters.
        const QString fileName
            = u"profile_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".jpg"_s;
        auto upload = repository->uploadProfilePicture(std::move(jpeg), fileName, u"image/jpeg"_s);
        const QString photoUrl = co_await std::move(upload);
        if (tab) {
            tab->applyProfilePicture(photoUrl);
        } else if (auth != nullptr && auth->currentUser()) {
            // With the tab gone, the account still gets its picture, without an alert. The address
            // is put on the user as it is now, so a profile saved during the upload is kept.
            auth->setCurrentUser(auth->currentUser()->withPhotoUrl(photoUrl));
        }
    } catch (const std::exception &error) {
        if (tab) {
            tab->failProfilePictureUpload(describeError(error));
        }
    }
}

void SettingsAccountTab::applyProfilePicture(const QString &photoUrl)
{
    takeUser(shownUser().withPhotoUrl(photoUrl));
    m_isUploadingProfilePicture = false;
    // Needed even when the view model has announced the new user: that refresh ran while the
    // upload flag was still set.
    refresh();
    showAlert(u"Settings updated"_s, u"Your profile picture has been updated."_s);
    Q_EMIT profilePictureUploadEnded();
}

void SettingsAccountTab::failProfilePictureUpload(const QString &message)
{
    m_isUploadingProfilePicture = false;
    refresh();
    showAlert(u"Error"_s, message);
    Q_EMIT profilePictureUploadEnded();
}

void SettingsAccountTab::handlePasswordChanged()
{
    // The account has a password now, so the next change asks for it.
    User user = shownUser();
    // refresh then changes the button from "Set" to "Change".
    user.isPasswordSet = true;
    takeUser(user);
    refresh();
    showAlert(u"Settings updated"_s, u"Your password has been changed."_s);
}

void SettingsAccountTab::handleEmailChanged(const QString &newEmail)
{
    takeUser(shownUser().withEmail(newEmail, true));
    refresh();
    showAlert(u"Settings updated"_s, u"Your email has been changed."_s);
}

void SettingsAccountTab::takeUser(const User &user)
{
    // Only one of the two is written: with a view model, m_user keeps the user the tab was opened
    // with. Callers refresh themselves, since the second branch sends no signal.
    if (m_authViewModel) {
        m_authViewModel->setCurrentUser(user);
    } else {
        m_user = user;
    }
}

void SettingsAccountTab::showAlert(const QString &title, const QString &message)
{
    // At most one alert is open. The guarded pointer clears itself once a closed alert has been
    // deleted, so a stale one is not touched.
    if (m_alert) {
        m_alert->close();
    }
    // The icon depends on the exact title: "Error" gives the warning icon, other titles the
    // information icon.
    auto *alert = new QMessageBox(
        title == u"Error"_s ? QMessageBox::Warning : QMessageBox::Information, title, message, QMessageBox::Ok, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    styleAlert(*alert);
    m_alert = alert;
    // Returns at once instead of waiting for OK, so the callers' ended signals go out while the
    // alert is still showing.
    alert->open();
}

} // namespace kestrelune
