/*
 * Keeps the form's state in member variables and has `refresh` write it into the widgets after a
 * change. Edits come in through the setters; the button and Return come in through
 * `submitEmailStep`, which chooses the step by `m_isAwaitingOTP`. Both steps start a detached
 * static coroutine with its own copies of the data and a guarded pointer to the sheet, so a
 * request can outlive the sheet. `m_isSaving` is set before the request starts and cleared when it
 * ends, whether it succeeded or failed.
 */
#include "ui/settings/account/SettingsScreenChangeEmailSheet.h"

#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "settings/service/SettingsRepository.h"
#include "ui/AuthSecureField.h"
#include "ui/AuthTextField.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticLabel.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The example address of the "New email" field.
const QString newEmailPlaceholder = u"name@example.com"_s;

// Both steps get a column of their own, so `refresh` can swap them by showing one and hiding the
// other.
QWidget *fieldColumn(QWidget *parent)
{
    auto *fields = new QWidget(parent);
    auto *layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    return fields;
}

// Counts code points rather than UTF-16 units. A digit outside the basic plane takes two units, so
// `size()` would count it twice and accept a code that is too short. `sanitizeCode` counts the
// same way.
qsizetype characterCount(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

SettingsScreenChangeEmailSheet::SettingsScreenChangeEmailSheet(QString currentEmail, bool isPasswordSet,
    std::function<void()> onClose, std::function<void(const QString &)> onEmailChanged,
    std::shared_ptr<SettingsRepositoryProtocol> settingsRepository, QWidget *parent)
    : SettingsAccountSheetFrame(std::move(onClose), OpeningFocus::none, parent)
    , m_currentEmail(std::move(currentEmail))
    , m_isPasswordSet(isPasswordSet)
    , m_onEmailChanged(std::move(onEmailChanged))
    , m_settingsRepository(std::move(settingsRepository))
{
    // The header's labels get their texts in `refresh`, because these differ between the two
    // steps.
    column()->addWidget(makeHeader(m_title, m_subtitle));

    m_firstStepFields = fieldColumn(this);
    m_currentEmailField = new AuthTextField(m_currentEmail, this);
    m_currentEmailField->setShowsBackground(false);
    m_currentEmailField->setText(m_currentEmail);
    m_currentEmailField->setIsDisabled(true);
    m_currentEmailField->editor()->setAccessibleName(u"Current email"_s);
    m_firstStepFields->layout()->addWidget(
        makeLabelledField(u"Current email"_s, m_currentEmailField, m_firstStepFields));
    m_newEmailField = new AuthTextField(newEmailPlaceholder, this);
    m_newEmailField->setShowsBackground(false);
    m_newEmailField->editor()->setAccessibleName(u"New email"_s);
    m_newEmailField->setOnSubmit([this] { submitEmailStep(); });
    connect(m_newEmailField, &AuthTextField::textEdited, this, &SettingsScreenChangeEmailSheet::setNewEmail);
    m_firstStepFields->layout()->addWidget(makeLabelledField(u"New email"_s, m_newEmailField, m_firstStepFields));
    if (m_isPasswordSet) {
        m_eyeButton = new PasswordVisibilityButton;
        // The button only flips the flag; `refresh` then hides or reveals the password.
        connect(m_eyeButton, &QAbstractButton::toggled, this, [this](bool showing) {
            m_isShowingPassword = showing;
            refresh();
        });
        // Without a password on the account, the field and its eye button stay null, which
        // `refresh` checks for.
        m_passwordField = new AuthSecureField(u"Enter your password"_s, m_eyeButton, this);
        m_passwordField->setShowsBackground(false);
        m_passwordField->editor()->setAccessibleName(u"Password"_s);
        m_passwordField->setOnSubmit([this] { submitEmailStep(); });
        connect(m_passwordField, &AuthSecureField::textEdited, this, &SettingsScreenChangeEmailSheet::setPassword);
        m_firstStepFields->layout()->addWidget(makeLabelledField(u"Password"_s, m_passwordField, m_firstStepFields));
    }
    column()->addWidget(m_firstStepFields);

    m_codeStepFields = fieldColumn(this);
    m_codeField = new AuthTextField(u"Enter 6-digit code"_s, this);
    m_codeField->setShowsBackground(false);
    m_codeField->editor()->setAccessibleName(u"Verification code"_s);
    m_codeField->editor()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_codeField->setOnSubmit([this] { submitEmailStep(); });
    connect(m_codeField, &AuthTextField::textEdited, this, &SettingsScreenChangeEmailSheet::setOtp);
    m_codeStepFields->layout()->addWidget(makeLabelledField(u"Verification code"_s, m_codeField, m_codeStepFields));
    column()->addWidget(m_codeStepFields);

    m_errorLabel = new SemanticLabel(QString(), SemanticLabel::Role::red, this);
    m_errorLabel->setFont(systemFont(12));
    // Messages can come from a failed request, so they are shown literally and markup in them is
    // not interpreted.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    column()->addWidget(m_errorLabel);

    m_primaryButton = addButtonRow(u"Change email"_s, m_cancelButton);
    connect(m_primaryButton, &QAbstractButton::clicked, this, &SettingsScreenChangeEmailSheet::submitEmailStep);

    // Has to come after the widgets and buttons are built, since it uses nearly all of them
    // without a null check. It also hides the code column and disables the button until the form
    // is filled in.
    refresh();
}

bool SettingsScreenChangeEmailSheet::isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}"_s));
    return pattern.match(text.trimmed()).hasMatch();
}

QString SettingsScreenChangeEmailSheet::sanitizeCode(const QString &text)
{
    // Works on code points so that a digit made of two UTF-16 units is not split. "1a2-34 5678"
    // gives "123456": the letter, dash and space are skipped, and the loop stops once six digits
    // are held.
    QList<char32_t> digits;
    for (const char32_t character : text.toUcs4()) {
        if (digits.size() == codeLength) {
            break;
        }
        if (QChar::isNumber(character)) {
            digits.append(character);
        }
    }
    return QString::fromUcs4(digits.constData(), digits.size());
}

void SettingsScreenChangeEmailSheet::setNewEmail(const QString &text)
{
    m_newEmail = text;
    refresh();
}

void SettingsScreenChangeEmailSheet::setPassword(const QString &text)
{
    m_password = text;
    refresh();
}

void SettingsScreenChangeEmailSheet::setOtp(const QString &text)
{
    // `refresh` writes the cleaned code back into the field, so characters that were dropped
    // disappear from it too.
    m_otp = sanitizeCode(text);
    refresh();
}

bool SettingsScreenChangeEmailSheet::isPrimaryActionDisabled() const
{
    if (m_isAwaitingOTP) {
        // `setOtp` caps the code at six characters, so this is true exactly while the code is
        // incomplete.
        return characterCount(m_otp) < codeLength;
    }
    if (!isValidEmail(m_newEmail)) {
        return true;
    }
    if (m_newEmail.trimmed().compare(m_currentEmail, Qt::CaseInsensitive) == 0) {
        return true;
    }
    return m_isPasswordSet && m_password.isEmpty();
}

void SettingsScreenChangeEmailSheet::submitEmailStep()
{
    // One request at a time: its fields and buttons are disabled, and so is this way in.
    if (m_isSaving) {
        return;
    }
    if (m_isAwaitingOTP) {
        verifyCode();
    } else {
        requestCode();
    }
}

std::optional<QString> SettingsScreenChangeEmailSheet::passwordToSend() const
{
    // An account without a password sends no value at all, which is distinct from an empty
    // password.
    return m_isPasswordSet ? std::optional(m_password) : std::nullopt;
}

void SettingsScreenChangeEmailSheet::requestCode()
{
    // Return in a field gets here without passing through the button's disabled state, so the
    // address is checked again.
    const QString email = m_newEmail.trimmed();
    if (!isValidEmail(email)) {
        m_errorMessage = u"Please enter a valid email address."_s;
        refresh();
        return;
    }
    m_errorMessage.clear();
    m_isSaving = true;
    refresh();
    // The guarded pointer becomes null when the sheet is destroyed. The other arguments are copies
    // held by the coroutine, which therefore never reads a member of a sheet that is gone.
    startDetached(runRequest(QPointer(this), m_settingsRepository, email, passwordToSend()));
}

QCoro::Task<void> SettingsScreenChangeEmailSheet::runRequest(QPointer<SettingsScreenChangeEmailSheet> sheet,
    std::shared_ptr<SettingsRepositoryProtocol> repository, QString email, std::optional<QString> password)
{
    try {
        // The address is passed without a move because it is needed again after the request.
        auto request = repository->requestEmailChange(email, std::move(password));
        co_await std::move(request);
    } catch (const std::exception &error) {
        // The sheet may have been destroyed during the wait, so the pointer is tested after it and
        // before use.
        if (sheet) {
            sheet->fail(describeError(error));
        }
        co_return;
    }
    if (sheet) {
        // Stores the trimmed address, so the subtitle and the confirmation both use exactly the
        // one the code was requested for.
        sheet->m_newEmail = email;
        sheet->m_otp.clear();
        sheet->m_isAwaitingOTP = true;
        sheet->m_isSaving = false;
        sheet->refresh();
        // Comes after `refresh`, because the code field is hidden and disabled until then and
        // could not take the focus.
        focusFirstField(*sheet);
        Q_EMIT sheet->requestEnded();
    }
}

void SettingsScreenChangeEmailSheet::verifyCode()
{
    const QString email = m_newEmail.trimmed();
    m_errorMessage.clear();
    m_isSaving = true;
    refresh();
    // The password goes along with the code a second time. The callback is copied as well, so it
    // can still run after the sheet is destroyed.
    startDetached(
        runConfirmation(QPointer(this), m_settingsRepository, email, m_otp, passwordToSend(), m_onEmailChanged));
}

QCoro::Task<void> SettingsScreenChangeEmailSheet::runConfirmation(QPointer<SettingsScreenChangeEmailSheet> sheet,
    std::shared_ptr<SettingsRepositoryProtocol> repository, QString email, QString otp, std::optional<QString> password,
    std::function<void(const QString &)> onEmailChanged)
{
    try {
        auto confirmation = repository->confirmEmailChange(email, std::move(otp), std::move(password));
        co_await std::move(confirmation);
    } catch (const std::exception &error) {
        if (sheet) {
            sheet->fail(describeError(error));
        }
        co_return;
    }
    // The sheet's state is settled before the callback runs, and the sheet is not touched after
    // it, so the callback may close the sheet.
    if (sheet) {
        sheet->m_isSaving = false;
        sheet->refresh();
        Q_EMIT sheet->requestEnded();
    }
    // The service has changed the address whether or not the sheet is still there.
    if (onEmailChanged) {
        onEmailChanged(email);
    }
}

// Leaves the step and the typed values as they are, so the person can correct them and try again.
void SettingsScreenChangeEmailSheet::fail(const QString &message)
{
    m_isSaving = false;
    m_errorMessage = message;
    refresh();
    Q_EMIT requestEnded();
}

void SettingsScreenChangeEmailSheet::refresh()
{
    const QString title = m_isAwaitingOTP ? u"Verify email"_s : u"Change email?"_s;
    setWindowTitle(title);
    m_title->setText(title);
    if (m_isAwaitingOTP) {
        // An address has no place to wrap: one too long for a line loses its middle, not its end.
        const QFontMetrics metrics(m_subtitle->font());
        // The full stop follows the address directly, so its width is taken off the room the
        // address may fill.
        const int room = sheetWidth - 40 - metrics.horizontalAdvance(u"."_s);
        const QString address = metrics.horizontalAdvance(m_newEmail) > room
            ? metrics.elidedText(m_newEmail, Qt::ElideMiddle, room)
            : m_newEmail;
        m_subtitle->setText(u"Enter the code we sent to "_s + address + u"."_s);
        // Assistive technology gets the full address even when the visible one is shortened.
        m_subtitle->setAccessibleName(u"Enter the code we sent to "_s + m_newEmail + u"."_s);
    } else {
        m_subtitle->setText(u"Update the email you use to sign in to Kestrelune."_s);
        m_subtitle->setAccessibleName(m_subtitle->text());
    }
    m_firstStepFields->setVisible(!m_isAwaitingOTP);
    m_codeStepFields->setVisible(m_isAwaitingOTP);

    m_newEmailField->setText(m_newEmail);
    m_newEmailField->setIsDisabled(m_isSaving);
    if (m_passwordField != nullptr) {
        m_passwordField->setText(m_password);
        m_passwordField->setIsSecure(!m_isShowingPassword);
        m_passwordField->setIsDisabled(m_isSaving);
        m_eyeButton->setEnabled(!m_isSaving);
    }
    m_codeField->setText(m_otp);
    m_codeField->setIsDisabled(m_isSaving);

    m_errorLabel->setText(m_errorMessage);
    m_errorLabel->setVisible(!m_errorMessage.isEmpty());
    m_cancelButton->setEnabled(!m_isSaving);
    m_primaryButton->setText(m_isAwaitingOTP ? u"Verify email"_s : u"Change email"_s);
    m_primaryButton->setAccessibleName(m_primaryButton->text());
    // Two separate reasons disable the button: a running request, and a form that is not ready to
    // be sent.
    m_primaryButton->setEnabled(!m_isSaving && !isPrimaryActionDisabled());
    // The label's width changes with the step, so the layout is told to ask for the button's size
    // again.
    m_primaryButton->updateGeometry();
    // Comes last because the step's columns and the error line, shown or hidden above, change the
    // height the sheet needs.
    fitHeight();
}

} // namespace kestrelune
