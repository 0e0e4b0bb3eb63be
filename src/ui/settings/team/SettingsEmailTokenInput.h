#pragma once

#include "foundation/Cancellation.h"
#include "model/Team.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLineEdit;

namespace kestrelune {

class SettingsEmailBackspaceMonitor;
class SettingsEmailInputBottomOverlay;
class SettingsEmailTokenChip;
class FlowLayout;

// The address field in which a team's owner types the e-mail addresses to invite. Every accepted
// address becomes a chip; the typed text follows the last chip and everything wraps over as many rows
// as it needs. An address is accepted on Return, on a comma, from pasted text holding commas or line
// breaks, or from the suggestion row under the field, once it matches the address pattern, is not the
// user's own address and, when a check is given, the service accepts it. Backspace in the empty field
// marks the last chip and a second one removes it.
//
// The owner's list of addresses and typed text are `emails` and `text`: set them, and listen to their
// change signals, which report every change whoever made it. Everything else is typing state that
// starts empty each time the input is shown and is dropped when it is hidden. Main thread only.
class SettingsEmailTokenInput : public QWidget {
    Q_OBJECT

public:
    // Asks the service whether an address may be invited. It runs on the main thread, one address at a
    // time, and may throw; its task must not rely on the callable object staying alive.
    using CanInviteEmail = std::function<QCoro::Task<TeamCanInviteResponse>(const QString &email)>;

    // Without a check, addresses that pass the local rules are accepted at once.
    SettingsEmailTokenInput(QString placeholder, std::optional<QString> currentUserEmail,
        CanInviteEmail canInviteEmail = {}, QWidget *parent = nullptr);
    ~SettingsEmailTokenInput() override;
    SettingsEmailTokenInput(const SettingsEmailTokenInput &) = delete;
    SettingsEmailTokenInput &operator=(const SettingsEmailTokenInput &) = delete;

    [[nodiscard]] const QStringList &emails() const { return m_emails; }
    void setEmails(const QStringList &emails);
    [[nodiscard]] QString text() const;
    // Handled like typing: separators in it turn its addresses into chips.
    void setText(const QString &text);

    [[nodiscard]] bool isFocused() const { return m_isFocused; }
    [[nodiscard]] const std::optional<QString> &checkingEmail() const { return m_checkingEmail; }
    [[nodiscard]] const QString &inviteErrorMessage() const { return m_inviteErrorMessage; }
    [[nodiscard]] const std::optional<QString> &highlightedEmailForDeletion() const
    {
        return m_highlightedEmailForDeletion;
    }
    // The hint panel shows for typed text while the field has the focus, a check runs or a message is set.
    [[nodiscard]] bool shouldShowBottomOverlay() const;
    [[nodiscard]] bool isTypedTextValidEmail() const;
    // Whether a validation (a check, a paste being split) is still running.
    [[nodiscard]] bool isValidating() const;

    [[nodiscard]] QLineEdit *textField() const { return m_textField; }
    [[nodiscard]] QList<SettingsEmailTokenChip *> chips() const { return m_chips; }
    // The hint panel, once it has been shown.
    [[nodiscard]] SettingsEmailInputBottomOverlay *bottomOverlay() const;
    [[nodiscard]] FlowLayout *flowLayout() const { return m_flowLayout; }
    [[nodiscard]] QColor outlineColor() const;
    [[nodiscard]] qreal outlineWidth() const;

    // The whole text matches the address pattern after trimming.
    [[nodiscard]] static bool matchesEmailPattern(const QString &text);
    // The pieces between commas and line feeds, without the empty ones. The team tab splits its own
    // invite text the same way.
    [[nodiscard]] static QStringList splitAtInviteSeparators(const QString &text);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void emailsChanged(const QStringList &emails);
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    using Validation = std::function<QCoro::Task<void>(CancellationToken)>;

    [[nodiscard]] QCoro::Task<bool> addEmail(QString address, CancellationToken token);
    void submitTypedText();
    void selectTypedEmail();
    [[nodiscard]] QCoro::Task<void> commitTypedEmail(CancellationToken token);
    void handleTextChange(const QString &text);
    [[nodiscard]] QCoro::Task<void> tokeniseText(QString text, CancellationToken token);
    bool handleBackspace();
    void removeEmail(const QString &address);
    void cancelValidation();
    void startValidation(Validation validation);

    [[nodiscard]] bool isCurrentUserEmail(const QString &address) const;
    void clearCheckingEmail(const QString &address);
    void setIsFocused(bool focused);
    void appendEmail(const QString &address);
    void resetTypingState();
    // Brings the chips, the field, the monitor and the hint panel in line with the state.
    void refresh();
    void syncChips();
    void placeBottomOverlay();
    void watchAncestors(bool watch);
    void applyFieldColors();

    QString m_placeholder;
    std::optional<QString> m_currentUserEmail;
    CanInviteEmail m_canInviteEmail;

    QStringList m_emails;
    bool m_isFocused = false;
    std::optional<QString> m_checkingEmail;
    QString m_inviteErrorMessage;
    QString m_lastFailedEmail;
    std::optional<QString> m_highlightedEmailForDeletion;
    // Text the input wrote itself after a refused paste, holding the refused addresses: splitting it
    // again would only ask the service about them once more.
    std::optional<QString> m_refusedLeftover;
    CancellationToken m_validationToken;
    TaskHandle m_validationTask;

    FlowLayout *m_flowLayout;
    QLineEdit *m_textField;
    QList<SettingsEmailTokenChip *> m_chips;
    SettingsEmailBackspaceMonitor *m_backspaceMonitor;
    // Lives in the input's window while it shows, so it can hang over what lies below the input.
    QPointer<SettingsEmailInputBottomOverlay> m_bottomOverlay;
    QList<QPointer<QWidget>> m_watchedAncestors;
};

} // namespace kestrelune
