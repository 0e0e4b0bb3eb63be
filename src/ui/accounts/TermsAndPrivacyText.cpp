/*
 * Composes the consent sentence from plain text runs and link buttons placed edge to edge in one
 * row. Clicking a link hands its address to the stored opener. The layout order is also the
 * reading order: text() walks the layout to join the pieces into the sentence, so moving a widget
 * changes both.
 */
#include "ui/accounts/TermsAndPrivacyText.h"

#include "foundation/AppEnvironment.h"
#include "ui/SemanticColors.h"
#include "ui/accounts/AuthLinkButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Shared by the runs and the links, so the sentence has one text size.
constexpr int pixelSize = 12;

// A run of plain text measured with its spaces, so the runs sit side by side as one sentence.
class TextRun : public QWidget {
public:
    TextRun(const QString &text, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
    {
        QFont runFont = font();
        runFont.setPixelSize(pixelSize);
        runFont.setWeight(QFont::Normal);
        setFont(runFont);
        // Holds the run at its measured size, so spare width goes to the stretches at the ends and
        // not into gaps between words.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(text);
    }

    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The advance width counts the leading and trailing spaces, which a tight bounding box
        // would drop.
        return { metrics.horizontalAdvance(m_text), metrics.height() };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(SemanticColors::of(*this).secondaryLabel);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

// An empty opener is replaced by one for the desktop's browser, so m_opener is always callable and
// the click handlers need no check.
TermsAndPrivacyText::TermsAndPrivacyText(URLOpener opener, QWidget *parent)
    : QWidget(parent)
    , m_opener(opener ? std::move(opener) : URLOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
    auto *terms = new AuthLinkButton(tr("Terms"), pixelSize, this);
    terms->setObjectName(u"termsLink"_s);
    auto *privacy = new AuthLinkButton(tr("Privacy Policy"), pixelSize, this);
    privacy->setObjectName(u"privacyLink"_s);
    connect(terms, &QAbstractButton::clicked, this, [this] { m_opener(termsURL()); });
    connect(privacy, &QAbstractButton::clicked, this, [this] { m_opener(privacyURL()); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This stretch and its twin at the end share the spare width and so centre the sentence.
    layout->addStretch();
    layout->addWidget(new TextRun(tr("By continuing, you agree to our "), this), 0, Qt::AlignVCenter);
    layout->addWidget(terms, 0, Qt::AlignVCenter);
    layout->addWidget(new TextRun(tr(" and "), this), 0, Qt::AlignVCenter);
    layout->addWidget(privacy, 0, Qt::AlignVCenter);
    layout->addWidget(new TextRun(tr("."), this), 0, Qt::AlignVCenter);
    layout->addStretch();
}

QUrl TermsAndPrivacyText::termsURL()
{
    // Uses the production host whatever environment the application runs in, as the privacy
    // address does.
    return QUrl(u"https://help.%1/en/articles/terms-of-service"_s.arg(webHost(AppEnvironment::production)));
}

QUrl TermsAndPrivacyText::privacyURL()
{
    return QUrl(u"https://%1/privacy"_s.arg(webHost(AppEnvironment::production)));
}

QString TermsAndPrivacyText::text() const
{
    QString sentence;
    for (int index = 0; index < layout()->count(); ++index) {
        // Null for the two stretches; both casts below then fail and the item adds nothing.
        const QWidget *child = layout()->itemAt(index)->widget();
        // TextRun has no Q_OBJECT, so qobject_cast cannot be used for it; the links go through
        // qobject_cast.
        if (const auto *run = dynamic_cast<const TextRun *>(child)) {
            sentence += run->text();
        } else if (const auto *link = qobject_cast<const AuthLinkButton *>(child)) {
            sentence += link->text();
        }
    }
    return sentence;
}

} // namespace kestrelune
