#include "foundation/NoteTextCleanup.h"

#include <QRegularExpression>

namespace kestrelune {
namespace {

// Unicode-aware so "\s" also matches non-breaking and other Unicode spaces, as the service's
// texts can carry them.
QRegularExpression pattern(const QString &source)
{
    return QRegularExpression(source, QRegularExpression::UseUnicodePropertiesOption);
}

const QRegularExpression &lineBreakTag()
{
    static const QRegularExpression expression = pattern(QStringLiteral(R"(<br\s*/?>)"));
    return expression;
}

const QRegularExpression &divTag()
{
    static const QRegularExpression expression = pattern(QStringLiteral("</?div>"));
    return expression;
}

const QRegularExpression &emptyDivBlock()
{
    static const QRegularExpression expression = pattern(QStringLiteral(R"(<div><br></div>|<div><br\s*/></div>)"));
    return expression;
}

const QRegularExpression &divOpeningWithSpace()
{
    static const QRegularExpression expression = pattern(QStringLiteral(R"(<div>\s*)"));
    return expression;
}

const QRegularExpression &spaceWithDivClosing()
{
    static const QRegularExpression expression = pattern(QStringLiteral(R"(\s*</div>)"));
    return expression;
}

const QRegularExpression &secondLevelHeading()
{
    static const QRegularExpression expression = pattern(QStringLiteral("(?<!#)## "));
    return expression;
}

void replaceEntities(QString &text)
{
    // "&amp;" first, so an escaped "&amp;nbsp;" ends up as a space too.
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
}

// Every tag and entity the cleanups touch begins with one of these; a text without them (most
// transcripts) comes through unchanged, and the expressions need not run over it.
bool mayHoldMarkup(const QString &text)
{
    return text.contains(u'<') || text.contains(u'&');
}

} // namespace

QString plainTextFromHTML(const QString &text)
{
    if (!mayHoldMarkup(text)) {
        return text.trimmed();
    }
    QString result = text;
    result.replace(QStringLiteral("<b>"), QString(), Qt::CaseInsensitive);
    result.replace(QStringLiteral("</b>"), QString(), Qt::CaseInsensitive);
    result.replace(lineBreakTag(), QStringLiteral("\n"));
    replaceEntities(result);
    result.replace(divTag(), QString());
    return result.trimmed();
}

QString normalizeHTMLBlocks(const QString &text)
{
    if (!mayHoldMarkup(text)) {
        return text;
    }
    QString result = text;
    result.replace(emptyDivBlock(), QStringLiteral("\n"));
    result.replace(lineBreakTag(), QStringLiteral("\n"));
    result.replace(divOpeningWithSpace(), QStringLiteral("\n"));
    result.replace(spaceWithDivClosing(), QString());
    result.replace(QStringLiteral("<div>"), QString());
    result.replace(QStringLiteral("</div>"), QString());
    replaceEntities(result);
    return result;
}

QString trimHTMLText(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("- "), QStringLiteral("\u2022 "));
    result.replace(QStringLiteral("**"), QString());
    return result.trimmed();
}

QString markdownFromHTML(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("<b>"), QStringLiteral("**"), Qt::CaseInsensitive);
    result.replace(QStringLiteral("</b>"), QStringLiteral("**"), Qt::CaseInsensitive);
    result.replace(lineBreakTag(), QStringLiteral("\n"));
    replaceEntities(result);
    result.replace(divTag(), QString());
    result.replace(secondLevelHeading(), QStringLiteral("### "));
    return result.trimmed();
}

} // namespace kestrelune
