/*
 * Stacks a logo over two wrapping, centred labels. The title and subtitle are kept nowhere but in
 * the labels, so the getters read back what is on screen. After construction only the subtitle can
 * be replaced, which lets an owner build the header with an empty one and fill it in later.
 */
#include "ui/accounts/AuthHeroHeader.h"

#include "ui/DisplayFont.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthHeroHeader::AuthHeroHeader(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_title(new SemanticLabel(title, SemanticLabel::Role::label, this))
    , m_subtitle(new SemanticLabel(subtitle, SemanticLabel::Role::secondaryLabel, this))
{
    auto *logo = new SymbolImage(u"ic_onboarding_logo"_s, 50, SymbolImage::Tint::original, this);
    logo->setObjectName(u"logo"_s);

    m_title->setObjectName(u"title"_s);
    m_title->setFont(instrumentSerifFont(40));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);

    m_subtitle->setObjectName(u"subtitle"_s);
    // Starts from the widget's own font, so only the size differs from the text around it.
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(15);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The logo is centred at its own size, while the labels take the full width, which their
    // wrapping needs.
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
}

QString AuthHeroHeader::title() const
{
    return m_title->text();
}

QString AuthHeroHeader::subtitle() const
{
    return m_subtitle->text();
}

void AuthHeroHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

} // namespace kestrelune
