/*
 * Collects a new password, checks it and sends it to the repository, both for replacing a password
 * and for setting a first one. Edits land in three strings, and `refresh` copies these and the
 * saving state into the widgets. Saving runs in a detached static coroutine that owns copies of
 * its data and holds a guarded pointer to the sheet, so the change can finish after the sheet is
 * gone. Failed checks and failed requests are both reported in an alert box.
 */
#include "ui/settings/account/SettingsScreenChangePasswordSheet.h"

#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "settings/service/SettingsRepository.h"
#include "ui/AuthSecureField.h"
#include "ui/WarningAlert.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

SettingsScreenChangePasswordSheet::SettingsScreenChangePasswordSheet(bool isPasswordSet, std::function<void()> onClose,
    std::function<void()> onPasswordChanged, std::shared_ptr<SettingsRepositoryProtocol> settingsRepository,
    QWidget *parent)
    : SettingsAccountSheetFrame(std::move(onClose), OpeningFocus::firstField, parent)
    , m_isPasswordSet(isPasswordSet)
    , m_onPasswordChanged(std::move(onPasswordChanged))
    , m_settingsRepository(std::move(settingsRepository))
{
    setWindowTitle(isPasswordSet ? u"Change password"_s : u"Set password"_s);
    column()->addWidget(makeHeader(m_title, m_subtitle));
    m_title->setText(isPasswordSet ? u"Change password"_s : u"Set password"_s);
    m_subtitle->setText(isPasswordSet ? u"Please choose a strong password to secure your Kestrelune account."_s
                                      : u"Set a password so you can log in with email and password."_s);

    auto *fields = new QWidget(this);
    auto *fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(14);
    if (isPasswordSet) {
        // An account without a password has no such field; the pointer stays null and `refresh`
        // skips it.
        m_oldPasswordField = makePasswordField(u"Enter current password"_s, m_oldPassword);
        fieldsLayout->addWidget(makeLabelledField(u"Current password"_s, m_oldPasswordField, fields));
    }
    m_newPasswordField = makePasswordField(u"Enter new password"_s, m_newPassword);
    fieldsLayout->addWidget(makeLabelledField(u"New password"_s, m_newPasswordField, fields));
    m_confirmPasswordField = makePasswordField(u"Confirm new password"_s, m_confirmPassword);
    fieldsLayout->addWidget(makeLabelledField(u"Confirm password"_s, m_confirmPasswordField, fields));
    column()->addWidget(fields);

    m_saveButton = addButtonRow(u"Save"_s, m_cancelButton);
    connect(m_saveButton, &QAbstractButton::clicked, this, &SettingsScreenChangePasswordSheet::savePassword);

    // Needs the fields and both buttons to exist. With the strings still empty, it leaves the save
    // button disabled.
    refresh();
    fitHeight();
}

// Builds a concealed field whose edits are written straight into `boundTo`. The connection keeps
// that reference, so it must name a member of this sheet, not a local variable. With the sheet as
// context, the connection ends when the sheet does.
AuthSecureField *SettingsScreenChangePasswordSheet::makePasswordField(const QString &placeholder, QString &boundTo)
{
    auto *field = new AuthSecureField(placeholder, nullptr, this);
    field->setShowsBackground(false);
    field->setIsSecure(true);
    field->editor()->setAccessibleName(placeholder);
    field->setOnSubmit([this] { savePassword(); });
    connect(field, &AuthSecureField::textEdited, this, [this, &boundTo](const QString &text) {
        boundTo = text;
        refresh();
    });
    return field;
}

void SettingsScreenChangePasswordSheet::setOldPassword(const QString &text)
{
    m_oldPassword = text;
    refresh();
}

void SettingsScreenChangePasswordSheet::setNewPassword(const QString &text)
{
    m_newPassword = text;
    refresh();
}

void SettingsScreenChangePasswordSheet::setConfirmPassword(const QString &text)
{
    m_confirmPassword = text;
    refresh();
}

bool SettingsScreenChangePasswordSheet::isSaveDisabled() const
{
    // Tests only for empty fields. Passwords that differ or are too short leave the button
    // enabled, so that `savePassword` can say what is wrong.
    return (m_isPasswordSet && m_oldPassword.isEmpty()) || m_newPassword.isEmpty() || m_confirmPassword.isEmpty();
}

// Counts characters as a reader sees them: an "e" followed by a combining accent is two UTF-16
// units but counts once. The finder starts at position 0 and reports the end of each character, so
// "abc" gives 1, 2, 3 and then -1, a count of 3. Empty text gives 0.
int SettingsScreenChangePasswordSheet::visibleLength(const QString &text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

void SettingsScreenChangePasswordSheet::savePassword()
{
    // Return in a field calls this directly, so a second request is stopped here and not only by
    // the disabled button.
    if (m_isSaving) {
        return;
    }
    // The mismatch is tested first, so "abc" against "abd" reports the difference and not the
    // length.
    if (m_newPassword != m_confirmPassword) {
        presentError(u"These passwords don't match."_s);
        return;
    }
    if (visibleLength(m_newPassword) < minimumPasswordLength) {
        presentError(u"Password must be at least 6 characters long."_s);
        return;
    }
    // Set before the request starts, so the fields and buttons are already disabled while it runs.
    m_isSaving = true;
    refresh();
    const std::optional<QString> currentPassword = m_isPasswordSet ? std::optional(m_oldPassword) : std::nullopt;
    // The flag for a first password is the opposite of `m_isPasswordSet`; in that case the current
    // password is sent as no value.
    startDetached(runChange(QPointer(this), m_settingsRepository, currentPassword, m_newPassword, m_confirmPassword,
        !m_isPasswordSet, m_onPasswordChanged));
}

QCoro::Task<void> SettingsScreenChangePasswordSheet::runChange(QPointer<SettingsScreenChangePasswordSheet> sheet,
    std::shared_ptr<SettingsRepositoryProtocol> repository, std::optional<QString> currentPassword, QString newPassword,
    QString confirmation, bool firstTime, std::function<void()> onPasswordChanged)
{
    try {
        auto change = repository->changePassword(
            std::move(currentPassword), std::move(newPassword), std::move(confirmation), firstTime);
        co_await std::move(change);
    } catch (const std::exception &error) {
        if (sheet) {
            // The form is enabled again before the alert appears. The typed passwords are kept, so
            // the person can correct them.
            sheet->finishSaving();
            sheet->presentError(describeError(error));
        }
        co_return;
    }
    if (sheet) {
        // Cleared before `finishSaving`, whose `refresh` then empties the visible fields as well.
        // The coroutine's own copies were moved into the request.
        sheet->m_oldPassword.clear();
        sheet->m_newPassword.clear();
        sheet->m_confirmPassword.clear();
        sheet->finishSaving();
    }
    // The account has its new password whether or not the sheet is still there.
    if (onPasswordChanged) {
        onPasswordChanged();
    }
}

void SettingsScreenChangePasswordSheet::finishSaving()
{
    m_isSaving = false;
    refresh();
    Q_EMIT savingEnded();
}

void SettingsScreenChangePasswordSheet::refresh()
{
    // Pairs the fields with pointers to their strings, so one loop serves all three without
    // copying a password.
    for (auto [field, text] : { std::pair(m_oldPasswordField, &m_oldPassword),
             std::pair(m_newPasswordField, &m_newPassword), std::pair(m_confirmPasswordField, &m_confirmPassword) }) {
        if (field != nullptr) {
            field->setText(*text);
            field->setIsDisabled(m_isSaving);
        }
    }
    m_cancelButton->setEnabled(!m_isSaving);
    // Needs both conditions: no request running, and the required fields filled in.
    m_saveButton->setEnabled(!m_isSaving && !isSaveDisabled());
    m_saveButton->setBusy(m_isSaving);
}

void SettingsScreenChangePasswordSheet::presentError(const QString &message)
{
    m_errorMessage = message;
    m_showError = true;
    if (m_errorAlert) {
        m_errorAlert->close();
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, u"Error"_s, message, QMessageBox::NoButton, this);
    styleAlert(*alert);
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    // `open` returns at once while the alert stays on screen, so the alert lives on the heap and
    // deletes itself when closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] { m_showError = false; });
    m_errorAlert = alert;
    alert->open();
}

} // namespace kestrelune
