/*
 * Turns typed or pasted text into a list of e-mail addresses shown as chips, with an optional
 * asynchronous check before an address is accepted. Text changes run through handleTextChange,
 * which splits at separators, while Return and the panel's suggestion run through submitTypedText;
 * both paths end in addEmail. One validation counts at a time: startValidation cancels the
 * previous token, and a cancelled task gives up when it resumes. State members are changed first,
 * then refresh derives the widgets' look from them. Writing the field's text re-enters
 * handleTextChange synchronously, so whatever must survive such a write is set before it.
 */
#include "ui/settings/team/SettingsEmailTokenInput.h"

#include "platform/Error.h"
#include "ui/FlowLayout.h"
#include "ui/SemanticColors.h"
#include "ui/settings/team/SettingsEmailBackspaceMonitor.h"
#include "ui/settings/team/SettingsEmailInputBottomOverlay.h"
#include "ui/settings/team/SettingsEmailTokenChip.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int flowSpacing = 8;
constexpr int flowLineSpacing = 10;
constexpr int flowPadding = 6;
constexpr int inputFieldHeight = 28;
constexpr int fieldPadding = 4;
// With no chips the field leaves room for the placeholder; next to chips it may be narrower, so it
// can share their row.
constexpr int fieldWidthWithoutChips = 260;
constexpr int fieldWidthWithChips = 120;
// Used both to paint the outline and to cut the hint panel's mask; the two must agree or the panel
// would show through or leave gaps at the corners.
constexpr qreal inputCornerRadius = 9;

// The typing field: as wide as its text needs, but never narrower than its minimum, so it wraps to a
// row of its own instead of squeezing beside the chips.
class AddressTextField : public QLineEdit {
public:
    explicit AddressTextField(QWidget *parent)
        : QLineEdit(parent)
    {
        setFrame(false);
        setTextMargins(fieldPadding, 0, fieldPadding, 0);
        // The input paints its own outline around field and chips, so the native focus ring is
        // switched off.
        setAttribute(Qt::WA_MacShowFocusRect, false);
        setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        QFont fieldFont = font();
        fieldFont.setPixelSize(13);
        fieldFont.setWeight(QFont::Normal);
        setFont(fieldFont);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The size hint depends on the text, and the fixed size policy makes the hint the actual
        // width, so the layout has to ask again after each edit.
        connect(this, &QLineEdit::textChanged, this, &QWidget::updateGeometry);
    }

    void setMinimumIdealWidth(int width)
    {
        if (m_minimumIdealWidth != width) {
            m_minimumIdealWidth = width;
            updateGeometry();
        }
    }

    // The width is the larger of the minimum and the text's advance plus 12: with a minimum of
    // 120, text 100 wide gives 120 and text 150 wide gives 162. An empty field is measured by its
    // placeholder.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QString shown = text().isEmpty() ? placeholderText() : text();
        // Room for the caret after the last letter.
        const int needed = fontMetrics().horizontalAdvance(shown) + 2 * fieldPadding + 4;
        return { std::max(m_minimumIdealWidth, needed), inputFieldHeight };
    }

    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_minimumIdealWidth = fieldWidthWithoutChips;
};

// Anchored at both ends, so the whole text has to match, and at least one dot must follow the @.
// Surrounding blanks do not match; matchesEmailPattern trims first.
const QRegularExpression &emailPattern()
{
    static const QRegularExpression pattern(u"^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}$"_s);
    return pattern;
}

// Tells whether the last address is finished. With addresses A and B, "A,B," is complete, while in
// "A,B" the B may still be in the middle of being typed.
bool endsWithSeparator(const QString &text)
{
    return !text.isEmpty() && (text.back() == u',' || text.back() == u'\n');
}

} // namespace

SettingsEmailTokenInput::SettingsEmailTokenInput(
    QString placeholder, std::optional<QString> currentUserEmail, CanInviteEmail canInviteEmail, QWidget *parent)
    : QWidget(parent)
    , m_placeholder(std::move(placeholder))
    , m_currentUserEmail(std::move(currentUserEmail))
    , m_canInviteEmail(std::move(canInviteEmail))
    , m_flowLayout(new FlowLayout(this, flowSpacing, flowLineSpacing))
    , m_textField(new AddressTextField(this))
    , m_backspaceMonitor(new SettingsEmailBackspaceMonitor(this, this))
{
    m_flowLayout->setContentsMargins(flowPadding, flowPadding, flowPadding, flowPadding);
    m_flowLayout->addWidget(m_textField);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
    // Focus given to the input lands on the text field, so focus changes are seen through the
    // event filter on the field rather than in the input's own focus events.
    setFocusProxy(m_textField);
    m_textField->setAccessibleName(tr("Email addresses to invite"));
    m_textField->installEventFilter(this);
    m_backspaceMonitor->setOnBackspace([this] { return handleBackspace(); });

    connect(m_textField, &QLineEdit::textChanged, this, [this](const QString &text) {
        handleTextChange(text);
        Q_EMIT textChanged(text);
    });
    connect(m_textField, &QLineEdit::returnPressed, this, [this] { submitTypedText(); });
    applyFieldColors();
    refresh();
}

SettingsEmailTokenInput::~SettingsEmailTokenInput()
{
    // Checks still in flight find the input gone and apply nothing.
    cancelValidation();
    // No key press or move of an ancestor may reach the input while it is taken apart.
    m_backspaceMonitor->setIsActive(false);
    watchAncestors(false);
    // The panel is a child of the window, not of the input, so it would outlive the input without
    // this. If the window has already deleted it, the QPointer is null and the delete does
    // nothing.
    delete m_bottomOverlay;
}

// Takes the list as it is, without pattern, duplicate or service check. The equality test ends the
// loop when an owner answers emailsChanged by setting the same list again.
void SettingsEmailTokenInput::setEmails(const QStringList &emails)
{
    if (m_emails == emails) {
        return;
    }
    m_emails = emails;
    syncChips();
    refresh();
    Q_EMIT emailsChanged(m_emails);
}

QString SettingsEmailTokenInput::text() const
{
    return m_textField->text();
}

void SettingsEmailTokenInput::setText(const QString &text)
{
    m_textField->setText(text);
}

bool SettingsEmailTokenInput::shouldShowBottomOverlay() const
{
    return !text().trimmed().isEmpty()
        && (m_isFocused || m_checkingEmail.has_value() || !m_inviteErrorMessage.isEmpty());
}

bool SettingsEmailTokenInput::isTypedTextValidEmail() const
{
    return matchesEmailPattern(text());
}

bool SettingsEmailTokenInput::isValidating() const
{
    return !m_validationTask.isFinished();
}

SettingsEmailInputBottomOverlay *SettingsEmailTokenInput::bottomOverlay() const
{
    return m_bottomOverlay;
}

QColor SettingsEmailTokenInput::outlineColor() const
{
    const SemanticColors colors = SemanticColors::of(*this);
    return m_isFocused ? colors.blue : withOpacity(colors.primary, 0.14);
}

qreal SettingsEmailTokenInput::outlineWidth() const
{
    return m_isFocused ? 1.5 : 1.0;
}

bool SettingsEmailTokenInput::matchesEmailPattern(const QString &text)
{
    return emailPattern().match(text.trimmed()).hasMatch();
}

QStringList SettingsEmailTokenInput::splitAtInviteSeparators(const QString &text)
{
    // The pieces keep their blanks: "A, ,B" gives "A", " " and "B", since a lone space is not an
    // empty part. Callers trim and drop blank pieces themselves.
    static const QRegularExpression separators(u"[,\n]"_s);
    return text.split(separators, Qt::SkipEmptyParts);
}

// Without chips and with a short placeholder, the width is 260 plus twice the padding of 6, which
// is 272.
QSize SettingsEmailTokenInput::sizeHint() const
{
    // The narrowest width at which no item extends past the edge, rather than every chip on one row.
    int widest = 0;
    for (int index = 0; index < m_flowLayout->count(); ++index) {
        widest = std::max(widest, m_flowLayout->itemAt(index)->sizeHint().width());
    }
    const int width = widest + 2 * flowPadding;
    return { width, heightForWidth(width) };
}

QSize SettingsEmailTokenInput::minimumSizeHint() const
{
    return { 2 * flowPadding, inputFieldHeight + 2 * flowPadding };
}

bool SettingsEmailTokenInput::hasHeightForWidth() const
{
    return true;
}

int SettingsEmailTokenInput::heightForWidth(int width) const
{
    return m_flowLayout->heightForWidth(width);
}

void SettingsEmailTokenInput::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = outlineWidth();
    // A pen is centred on its path, so the shape is moved in by half the stroke, 0.75 for the
    // focused width of 1.5; otherwise the outer half would be clipped at the widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPainterPath path;
    path.addRoundedRect(shape, inputCornerRadius, inputCornerRadius);
    painter.fillPath(path, palette().color(QPalette::Base));
    painter.setPen(QPen(outlineColor(), stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

bool SettingsEmailTokenInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_textField) {
        if (event->type() == QEvent::FocusIn) {
            m_isFocused = true;
            refresh();
        } else if (event->type() == QEvent::FocusOut) {
            // The field keeps its focus while another window is active; it loses it when focus moves on
            // within its own window.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                m_isFocused = false;
                refresh();
            }
        }
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // The watched objects other than the field are the input itself and its ancestors below
        // the window; when one moves or resizes, the panel has to follow.
        placeBottomOverlay();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsEmailTokenInput::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void SettingsEmailTokenInput::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance when the window is minimised;
    // typing state and a running check survive it. A hide by the program ends both.
    if (!event->spontaneous()) {
        cancelValidation();
        resetTypingState();
    }
    refresh();
}

void SettingsEmailTokenInput::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyFieldColors();
        if (m_bottomOverlay != nullptr) {
            // The panel hangs under the window and so does not inherit a palette set on the input
            // or on a parent in between; it is handed over here.
            m_bottomOverlay->setPalette(palette());
        }
    } else if (event->type() == QEvent::ParentChange) {
        refresh();
    }
}

// Resolves to true when the address is in the list afterwards, including when it was there
// already, so the caller clears the field. False means refused, failed or cancelled. The address
// is taken by value because it must outlive the suspension during the check.
QCoro::Task<bool> SettingsEmailTokenInput::addEmail(QString address, CancellationToken token)
{
    if (m_emails.contains(address)) {
        co_return true;
    }
    if (isCurrentUserEmail(address)) {
        m_inviteErrorMessage = tr("You can’t invite yourself to the team");
        m_lastFailedEmail = address;
        setIsFocused(true);
        refresh();
        co_return false;
    }
    // Without a check nothing suspends, so the address is appended before the call returns.
    if (!m_canInviteEmail) {
        m_highlightedEmailForDeletion.reset();
        appendEmail(address);
        m_inviteErrorMessage.clear();
        refresh();
        co_return true;
    }

    // Set before the suspension so that the panel shows the running check while the service is
    // asked.
    m_checkingEmail = address;
    m_inviteErrorMessage.clear();
    setIsFocused(true);
    refresh();
    // The input may be deleted while the check is awaited. After the await no member may be
    // touched until this pointer has been tested.
    const QPointer<SettingsEmailTokenInput> self(this);
    // A copy, so the callable lives as long as its task even when the input goes away meanwhile.
    const CanInviteEmail check = m_canInviteEmail;
    // Stays empty when the check throws; the refusal text then comes from the exception instead of
    // the answer.
    std::optional<TeamCanInviteResponse> answer;
    QString failure;
    try {
        auto checking = check(address);
        answer = co_await std::move(checking);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (self == nullptr) {
        co_return false;
    }
    // Done before the cancellation test, so a cancelled check does not leave its own address
    // marked as being checked.
    clearCheckingEmail(address);
    if (token.isCancelled()) {
        refresh();
        co_return false;
    }
    setIsFocused(true);
    if (answer && answer->canInvite) {
        m_highlightedEmailForDeletion.reset();
        // The service may spell the address differently from how it was typed; its spelling is the one
        // invited, and a spelling already listed is not listed twice.
        if (!m_emails.contains(answer->email)) {
            appendEmail(answer->email);
        }
        m_inviteErrorMessage.clear();
        m_lastFailedEmail.clear();
        refresh();
        co_return true;
    }
    m_inviteErrorMessage = answer ? answer->message : failure;
    // handleTextChange keeps the message as long as the trimmed text equals this address, so
    // adding a trailing space does not remove it, while correcting a letter does.
    m_lastFailedEmail = address;
    refresh();
    co_return false;
}

void SettingsEmailTokenInput::submitTypedText()
{
    setIsFocused(true);
    // The lambda is not a coroutine itself; it calls one whose arguments are copied into its own
    // frame, so the task does not depend on the lambda staying alive.
    startValidation([this](CancellationToken token) { return commitTypedEmail(std::move(token)); });
}

void SettingsEmailTokenInput::selectTypedEmail()
{
    // A second click on the suggestion during a check is ignored, whereas Return goes straight to
    // submitTypedText, which cancels the running check and asks again.
    if (!isTypedTextValidEmail() || m_checkingEmail) {
        return;
    }
    submitTypedText();
}

QCoro::Task<void> SettingsEmailTokenInput::commitTypedEmail(CancellationToken token)
{
    const QString typed = text().trimmed();
    // Return arrives here with whatever the field holds; text that does not match stays there
    // untouched.
    if (!matchesEmailPattern(typed)) {
        co_return;
    }
    const QPointer<SettingsEmailTokenInput> self(this);
    auto adding = addEmail(typed, token);
    // An edit during the check starts a new validation and cancels this token, so addEmail yields
    // false and the newer text is not cleared below.
    const bool added = co_await std::move(adding);
    if (self == nullptr || !added) {
        // A refused address stays in the field for correction while the panel shows why.
        co_return;
    }
    m_highlightedEmailForDeletion.reset();
    // This write re-enters handleTextChange, which cancels this task's token; nothing after it
    // depends on the token.
    m_textField->setText(QString());
    refresh();
}

void SettingsEmailTokenInput::handleTextChange(const QString &text)
{
    if (!text.isEmpty()) {
        m_highlightedEmailForDeletion.reset();
    }
    // The message belongs to one text. Any change other than to surrounding blanks makes it stale.
    if (text.trimmed() != m_lastFailedEmail) {
        m_inviteErrorMessage.clear();
        m_lastFailedEmail.clear();
    }
    const bool ownRefusedLeftover = m_refusedLeftover == text;
    // Valid for one change only, so the same text entered again later is split and checked as
    // usual.
    m_refusedLeftover.reset();
    if (ownRefusedLeftover) {
        cancelValidation();
    } else {
        // Started for text without separators too: tokeniseText then returns at once, but the
        // check of the previous text has been cancelled.
        startValidation([this, text](CancellationToken token) { return tokeniseText(text, std::move(token)); });
    }
    refresh();
}

QCoro::Task<void> SettingsEmailTokenInput::tokeniseText(QString text, CancellationToken token)
{
    // Plain typing without a separator is left alone until Return or the suggestion submits it.
    if (!text.contains(u',') && !text.contains(u'\n')) {
        co_return;
    }
    QStringList pieces;
    for (const QString &piece : splitAtInviteSeparators(text)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            pieces.append(trimmed);
        }
    }
    QStringList complete = pieces;
    QString leftover;
    // For "A, B" the complete list is A, and B goes back into the field as the leftover; for "A,
    // B," both are complete and nothing is left over.
    if (!endsWithSeparator(text) && !complete.isEmpty()) {
        leftover = complete.takeLast();
    }

    const QPointer<SettingsEmailTokenInput> self(this);
    // Addresses refused on the way stay in the field, and so do those after them, which are still
    // checked one at a time: a paste loses none of its addresses to one refusal.
    QStringList refused;
    QString refusalMessage;
    for (const QString &piece : std::as_const(complete)) {
        if (token.isCancelled()) {
            co_return;
        }
        if (!matchesEmailPattern(piece)) {
            leftover = piece;
            continue;
        }
        auto adding = addEmail(piece, token);
        const bool added = co_await std::move(adding);
        // A cancelled token means newer text owns the field, so this task must not write to it any
        // more. Addresses accepted up to here remain chips.
        if (self == nullptr || token.isCancelled()) {
            co_return;
        }
        if (!added) {
            if (refused.isEmpty()) {
                // Saved now because addEmail clears the message when it starts checking the next
                // piece.
                refusalMessage = m_inviteErrorMessage;
            }
            refused.append(piece);
        }
    }
    if (refused.isEmpty()) {
        m_textField->setText(leftover);
        co_return;
    }
    // With A refused, B accepted and C unfinished, the field ends up holding "A, C".
    if (!leftover.isEmpty()) {
        refused.append(leftover);
    }
    // The first refusal's message stays with the text that starts with its address; the text is the
    // failed one, so the message outlives the change this write makes.
    const QString kept = refused.join(u", "_s);
    // These three are set before setText because handleTextChange reads them during that call: the
    // second keeps the message and the third prevents another round of checks.
    m_inviteErrorMessage = refusalMessage;
    m_lastFailedEmail = kept;
    m_refusedLeftover = kept;
    m_textField->setText(kept);
    // If the kept text equals what the field already holds, no textChanged arrives, and this call
    // alone brings the message to the panel.
    refresh();
}

// Returns whether the key was spent on a chip. With A and B listed and an empty field, the first
// press marks B, the second removes it and the third marks A.
bool SettingsEmailTokenInput::handleBackspace()
{
    if (text().isEmpty() && !m_emails.isEmpty()) {
        const QString last = m_emails.last();
        if (m_highlightedEmailForDeletion == last) {
            m_emails.removeLast();
            m_highlightedEmailForDeletion.reset();
            syncChips();
            Q_EMIT emailsChanged(m_emails);
        } else {
            m_highlightedEmailForDeletion = last;
        }
        setIsFocused(true);
        refresh();
        return true;
    }
    m_highlightedEmailForDeletion.reset();
    refresh();
    return false;
}

void SettingsEmailTokenInput::removeEmail(const QString &address)
{
    m_highlightedEmailForDeletion.reset();
    if (m_emails.removeAll(address) > 0) {
        syncChips();
        Q_EMIT emailsChanged(m_emails);
    }
    refresh();
}

// Only flags the token. A running task goes on until it next tests its copy, and addEmail then
// clears the checking state itself.
void SettingsEmailTokenInput::cancelValidation()
{
    m_validationToken.cancel();
}

void SettingsEmailTokenInput::startValidation(Validation validation)
{
    cancelValidation();
    // The new task may change the text before its first suspension, which starts a newer task still;
    // that one then owns the slot and has cancelled this one through the shared token.
    m_validationToken = CancellationToken();
    const CancellationToken token = m_validationToken;
    TaskHandle task(std::move(validation), token);
    // Typing "A," without a service check shows the case: the task adds A and empties the field at
    // once, the nested change installs a newer token, and the outer call must not overwrite that
    // newer task.
    if (token == m_validationToken) {
        m_validationTask = std::move(task);
    }
}

// Ignores case and surrounding blanks, unlike the duplicate test in addEmail, which compares
// exactly.
bool SettingsEmailTokenInput::isCurrentUserEmail(const QString &address) const
{
    return m_currentUserEmail && address.trimmed().compare(m_currentUserEmail->trimmed(), Qt::CaseInsensitive) == 0;
}

void SettingsEmailTokenInput::clearCheckingEmail(const QString &address)
{
    // If the check of A ends after one for B has begun, the member holds B and is left alone.
    if (m_checkingEmail == address) {
        m_checkingEmail.reset();
    }
}

void SettingsEmailTokenInput::setIsFocused(bool focused)
{
    // Set directly rather than left to the FocusIn event, which Qt does not deliver while the
    // window is inactive.
    m_isFocused = focused;
    if (focused && !m_textField->hasFocus()) {
        m_textField->setFocus(Qt::OtherFocusReason);
    }
}

void SettingsEmailTokenInput::appendEmail(const QString &address)
{
    m_emails.append(address);
    syncChips();
    Q_EMIT emailsChanged(m_emails);
}

// Leaves the chips and the typed text alone and does not refresh; the caller does that.
void SettingsEmailTokenInput::resetTypingState()
{
    m_isFocused = false;
    m_checkingEmail.reset();
    m_inviteErrorMessage.clear();
    m_lastFailedEmail.clear();
    m_highlightedEmailForDeletion.reset();
    m_refusedLeftover.reset();
}

void SettingsEmailTokenInput::refresh()
{
    for (SettingsEmailTokenChip *chip : std::as_const(m_chips)) {
        // With nothing marked the optional is empty and equals no address, so every chip loses its
        // mark.
        chip->setHighlighted(m_highlightedEmailForDeletion == chip->email());
    }
    // The field is held as a plain QLineEdit, but the constructor creates it as an
    // AddressTextField, so the cast holds.
    auto *field = static_cast<AddressTextField *>(m_textField);
    field->setPlaceholderText(m_emails.isEmpty() ? m_placeholder : QString());
    field->setMinimumIdealWidth(m_emails.isEmpty() ? fieldWidthWithoutChips : fieldWidthWithChips);
    m_backspaceMonitor->setIsActive(m_isFocused && isVisible());

    const bool showsOverlay = shouldShowBottomOverlay() && isVisible();
    if (showsOverlay) {
        if (m_bottomOverlay == nullptr) {
            m_bottomOverlay = new SettingsEmailInputBottomOverlay(window());
            m_bottomOverlay->setOnSelect([this] { selectTypedEmail(); });
            m_bottomOverlay->setPalette(palette());
        }
        m_bottomOverlay->setSuggestion({ .email = text().trimmed(),
            .isValidEmail = isTypedTextValidEmail(),
            .isCheckingInvite = m_checkingEmail.has_value(),
            .errorMessage = m_inviteErrorMessage });
    }
    watchAncestors(showsOverlay);
    if (showsOverlay) {
        // Placed before it is shown, so it does not appear first at an old position, and raised
        // because siblings in the window could cover it.
        placeBottomOverlay();
        m_bottomOverlay->show();
        m_bottomOverlay->raise();
    } else if (m_bottomOverlay != nullptr) {
        m_bottomOverlay->hide();
    }
    update();
}

// Chips are matched to addresses by position, not by identity. Removing A from A, B, C deletes the
// third chip and relabels the first two as B and C.
void SettingsEmailTokenInput::syncChips()
{
    while (m_chips.size() > m_emails.size()) {
        delete m_chips.takeLast();
    }
    for (qsizetype index = 0; index < m_emails.size(); ++index) {
        if (index < m_chips.size()) {
            m_chips.at(index)->setEmail(m_emails.at(index));
            continue;
        }
        auto *chip = new SettingsEmailTokenChip(m_emails.at(index), this);
        // Reads the address when the button is used: the chip may have been relabelled since, and
        // a captured address would then be the wrong one.
        chip->setOnRemove([this, chip] { removeEmail(chip->email()); });
        // The text field was added first and stays the last item, since chips go in at their own
        // index before it.
        m_flowLayout->insertWidget(static_cast<int>(index), chip);
        // A child created after its parent was shown stays hidden until it is shown explicitly.
        chip->show();
        m_chips.append(chip);
    }
    updateGeometry();
}

void SettingsEmailTokenInput::placeBottomOverlay()
{
    if (m_bottomOverlay == nullptr) {
        return;
    }
    QWidget *host = window();
    if (m_bottomOverlay->parentWidget() != host) {
        // setParent hides the widget; refresh shows it again after placing it.
        m_bottomOverlay->setParent(host);
    }
    const QPoint origin = host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0));
    using Overlay = SettingsEmailInputBottomOverlay;
    // The panel's top lies tuckedUnder above the input's bottom edge, so the two overlap by that
    // much and the panel seems to come out from beneath the field.
    m_bottomOverlay->setGeometry(
        origin.x(), origin.y() + height() - Overlay::tuckedUnder, width(), Overlay::panelHeight);
    // The panel lies behind the field: the part the field's rounded shape covers stays the field's.
    QPainterPath field;
    // The input's outline in the panel's coordinates: its bottom edge is at tuckedUnder and its
    // top one input height above. Cutting it out matters because the raised panel would otherwise
    // paint over the field.
    field.addRoundedRect(
        QRectF(0, Overlay::tuckedUnder - height(), width(), height()), inputCornerRadius, inputCornerRadius);
    const QRegion covered(field.toFillPolygon().toPolygon());
    m_bottomOverlay->setMask(QRegion(m_bottomOverlay->rect()).subtracted(covered));
}

void SettingsEmailTokenInput::watchAncestors(bool watch)
{
    if (!watch) {
        // Held through QPointer because an ancestor may have been destroyed since it was watched.
        for (const QPointer<QWidget> &ancestor : std::as_const(m_watchedAncestors)) {
            if (ancestor != nullptr) {
                ancestor->removeEventFilter(this);
            }
        }
        m_watchedAncestors.clear();
        return;
    }
    // refresh asks for watching again and again; an existing list is kept, so no ancestor is
    // entered twice.
    if (!m_watchedAncestors.isEmpty()) {
        return;
    }
    // A move of any widget between the input and its window moves the input within the window.
    for (QWidget *ancestor = this; ancestor != nullptr && !ancestor->isWindow(); ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watchedAncestors.append(ancestor);
    }
    // For an input that is itself a window the loop above adds nothing, yet its resizing still has
    // to move the panel.
    if (isWindow()) {
        installEventFilter(this);
        m_watchedAncestors.append(this);
    }
}

void SettingsEmailTokenInput::applyFieldColors()
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPalette fieldPalette = m_textField->palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        // Transparent, so the rounded background drawn in paintEvent shows behind the text instead
        // of a square field.
        fieldPalette.setColor(group, QPalette::Base, Qt::transparent);
        fieldPalette.setColor(group, QPalette::Text, colors.label);
        fieldPalette.setColor(group, QPalette::PlaceholderText, colors.placeholderText);
    }
    m_textField->setPalette(fieldPalette);
}

} // namespace kestrelune
