#include "ui/accounts/AuthMessageStack.h"

#include "accounts/AuthViewModel.h"
#include "ui/SemanticLabel.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthMessageStack::AuthMessageStack(AuthViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_info(makeLine(u"infoMessage"_s, SemanticLabel::Role::secondaryLabel))
    , m_error(makeLine(u"errorMessage"_s, SemanticLabel::Role::red))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(m_info.label);
    layout->addWidget(m_error.label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(tr("Messages"));

    connect(&m_model, &AuthViewModel::infoMessageChanged, this, [this] { showLine(m_info, m_model.infoMessage()); });
    connect(&m_model, &AuthViewModel::errorMessageChanged, this, [this] { showLine(m_error, m_model.errorMessage()); });
    showLine(m_info, m_model.infoMessage());
    showLine(m_error, m_model.errorMessage());
    for (Line *line : { &m_info, &m_error }) {
        line->fade->stop();
        line->opacity->setOpacity(line->shown ? 1.0 : 0.0);
        line->label->setVisible(line->shown);
    }
    updateVisibility();
}

std::optional<QString> AuthMessageStack::shownInfo() const
{
    return m_info.shown ? std::optional(m_info.label->text()) : std::nullopt;
}

std::optional<QString> AuthMessageStack::shownError() const
{
    return m_error.shown ? std::optional(m_error.label->text()) : std::nullopt;
}

AuthMessageStack::Line AuthMessageStack::makeLine(const QString &name, SemanticLabel::Role role)
{
    Line line;
    line.label = new SemanticLabel(QString(), role, this);
    line.label->setObjectName(name);
    QFont lineFont = font();
    lineFont.setPixelSize(13);
    lineFont.setWeight(QFont::Medium);
    line.label->setFont(lineFont);
    line.label->setAlignment(Qt::AlignHCenter);
    line.label->setWordWrap(true);
    line.opacity = new QGraphicsOpacityEffect(line.label);
    line.label->setGraphicsEffect(line.opacity);
    line.fade = new QPropertyAnimation(line.opacity, "opacity", this);
    line.fade->setDuration(180);
    line.fade->setEasingCurve(QEasingCurve::OutCubic);
    SemanticLabel *label = line.label;
    // A line that has faded out leaves the layout; one fading in has been shown already.
    connect(line.fade, &QPropertyAnimation::finished, this, [this, label] {
        if (qobject_cast<QGraphicsOpacityEffect *>(label->graphicsEffect())->opacity() <= 0.0) {
            label->hide();
            updateVisibility();
        }
    });
    return line;
}

void AuthMessageStack::showLine(Line &line, const std::optional<QString> &text)
{
    const bool wasShown = line.shown;
    line.shown = text.has_value();
    if (text) {
        line.label->setText(*text);
        line.label->setAccessibleName(*text);
        line.label->show();
    }
    updateVisibility();
    if (wasShown == line.shown) {
        return;
    }
    line.fade->stop();
    line.fade->setStartValue(line.opacity->opacity());
    line.fade->setEndValue(line.shown ? 1.0 : 0.0);
    line.fade->start();
}

void AuthMessageStack::updateVisibility()
{
    const bool anyLine = m_info.label->isVisibleTo(this) || m_error.label->isVisibleTo(this);
    // Shown only inside a parent: a stack without one would open as a window of its own.
    if (!anyLine) {
        hide();
    } else if (parentWidget() != nullptr) {
        show();
    }
}

} // namespace kestrelune
