/*
 * Keeps up to three lines in step with the model: an info text, an error text and a button that
 * copies the sign-in link. Each change signal leads through showText() or showCopyLink() to
 * fade(), which starts the line's animation, and updateVisibility() then shows or hides the whole
 * stack. A line's shown flag is the state it is heading for; its widget stays visible until a
 * fade-out has finished, so the two differ for that time.
 */
#include "ui/accounts/AuthMessageStack.h"

#include "accounts/AuthViewModel.h"
#include "ui/SemanticLabel.h"
#include "ui/accounts/AuthLinkButton.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthMessageStack::AuthMessageStack(AuthViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_copyButton(new AuthLinkButton(tr("Copy sign-in link"), 13, this))
    , m_info(makeLine(makeLabel(u"infoMessage"_s, SemanticLabel::Role::secondaryLabel)))
    , m_error(makeLine(makeLabel(u"errorMessage"_s, SemanticLabel::Role::red)))
    , m_copy(makeLine(m_copyButton))
{
    m_copyButton->setObjectName(u"copySignInLinkButton"_s);
    connect(m_copyButton, &QAbstractButton::clicked, this, &AuthMessageStack::copySignInURL);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(m_info.widget);
    layout->addWidget(m_error.widget);
    layout->addWidget(m_copyButton, 0, Qt::AlignHCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(tr("Messages"));

    connect(&m_model, &AuthViewModel::infoMessageChanged, this, [this] { showText(m_info, m_model.infoMessage()); });
    connect(&m_model, &AuthViewModel::errorMessageChanged, this, [this] { showText(m_error, m_model.errorMessage()); });
    connect(&m_model, &AuthViewModel::manualSignInURLChanged, this, &AuthMessageStack::showCopyLink);
    showText(m_info, m_model.infoMessage());
    showText(m_error, m_model.errorMessage());
    showCopyLink();
    // The calls above may have started fades. The state found at construction should stand at
    // once, so each line jumps to its end. Stopping a fade early emits no finished signal, so the
    // widget's visibility is set here too.
    for (Line *line : { &m_info, &m_error, &m_copy }) {
        line->fade->stop();
        line->opacity->setOpacity(line->shown ? 1.0 : 0.0);
        line->widget->setVisible(line->shown);
    }
    updateVisibility();
}

std::optional<QString> AuthMessageStack::shownInfo() const
{
    // Goes by the flag because the label keeps its old text after the message is gone.
    return m_info.shown ? std::optional(qobject_cast<QLabel *>(m_info.widget)->text()) : std::nullopt;
}

std::optional<QString> AuthMessageStack::shownError() const
{
    return m_error.shown ? std::optional(qobject_cast<QLabel *>(m_error.widget)->text()) : std::nullopt;
}

SemanticLabel *AuthMessageStack::makeLabel(const QString &name, SemanticLabel::Role role)
{
    auto *label = new SemanticLabel(QString(), role, this);
    label->setObjectName(name);
    QFont lineFont = font();
    lineFont.setPixelSize(13);
    lineFont.setWeight(QFont::Medium);
    label->setFont(lineFont);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

AuthMessageStack::Line AuthMessageStack::makeLine(QWidget *widget)
{
    Line line;
    line.widget = widget;
    line.opacity = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(line.opacity);
    line.fade = new QPropertyAnimation(line.opacity, "opacity", this);
    line.fade->setDuration(180);
    line.fade->setEasingCurve(QEasingCurve::OutCubic);
    // A line that has faded out leaves the layout; one fading in has been shown already.
    connect(line.fade, &QPropertyAnimation::finished, this, [this, widget] {
        // The signal comes after fades in both directions; the opacity tells them apart, 0 after a
        // fade-out and 1 after a fade-in.
        if (qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect())->opacity() <= 0.0) {
            widget->hide();
            updateVisibility();
        }
    });
    return line;
}

void AuthMessageStack::showText(Line &line, const std::optional<QString> &text)
{
    // Without a text the label is left as it is, so the old message stays readable while it fades
    // out. A new text on a line already shown replaces the old one without a fade.
    if (text) {
        auto *label = qobject_cast<QLabel *>(line.widget);
        label->setText(*text);
        label->setAccessibleName(*text);
    }
    fade(line, text.has_value());
}

void AuthMessageStack::showCopyLink()
{
    const bool shown = m_model.manualSignInURL().has_value();
    if (shown) {
        // Undoes the "Copied" left by an earlier press, since the link is a new one.
        m_copyButton->setText(tr("Copy sign-in link"));
        m_copyButton->setAccessibleName(m_copyButton->text());
    }
    fade(m_copy, shown);
}

void AuthMessageStack::copySignInURL()
{
    const std::optional<QUrl> url = m_model.manualSignInURL();
    // The button can still be pressed while it fades out, when the link is already gone.
    if (!url) {
        return;
    }
    QGuiApplication::clipboard()->setText(url->toString(QUrl::FullyEncoded));
    m_copyButton->setText(tr("Copied"));
    m_copyButton->setAccessibleName(m_copyButton->text());
}

void AuthMessageStack::fade(Line &line, bool shown)
{
    const bool wasShown = line.shown;
    line.shown = shown;
    if (shown) {
        line.widget->show();
    }
    updateVisibility();
    // A repeated state must not restart the fade.
    if (wasShown == line.shown) {
        return;
    }
    line.fade->stop();
    // Starts from the present opacity, so a turn halfway does not jump: a line at 0.4 on its way
    // out goes from 0.4 back to 1.
    line.fade->setStartValue(line.opacity->opacity());
    line.fade->setEndValue(line.shown ? 1.0 : 0.0);
    line.fade->start();
}

void AuthMessageStack::updateVisibility()
{
    // Asks about visibility relative to the stack: isVisible() would be false for every line while
    // the stack is hidden, and it could never come back.
    const bool anyLine
        = m_info.widget->isVisibleTo(this) || m_error.widget->isVisibleTo(this) || m_copy.widget->isVisibleTo(this);
    // Shown only inside a parent: a stack without one would open as a window of its own.
    if (!anyLine) {
        hide();
    } else if (parentWidget() != nullptr) {
        show();
    }
}

} // namespace kestrelune
