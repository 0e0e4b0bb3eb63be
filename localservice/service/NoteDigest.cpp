/*
 * Cuts a title and a few bullets out of a transcript by splitting it at sentence ends, and renders
 * the bullets as a Markdown list.
 */
#include "NoteDigest.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {

NoteDigest NoteDigest::of(const QString &transcript)
{
    static const QRegularExpression space(u"\\s+"_s);
    static const QRegularExpression sentenceEnd(u"(?<=[.!?])\\s+"_s);
    const QString text = transcript.simplified();
    NoteDigest digest;
    if (text.isEmpty()) {
        digest.title = u"Untitled note"_s;
        return digest;
    }
    const QStringList sentences = text.split(sentenceEnd, Qt::SkipEmptyParts);
    QStringList words = sentences.constFirst().split(space, Qt::SkipEmptyParts).mid(0, titleWords);
    QString title = words.join(u' ');
    // Closing punctuation is dropped from the title, so "hello, everyone." becomes "Hello,
    // everyone". A first sentence made of marks alone ends up empty and gets the fallback title.
    while (!title.isEmpty() && !title.back().isLetterOrNumber()) {
        title.chop(1);
    }
    if (!title.isEmpty()) {
        title[0] = title[0].toUpper();
    }
    digest.title = title.isEmpty() ? u"Untitled note"_s : title;
    for (const QString &sentence : sentences) {
        if (digest.bullets.size() == summarySentences) {
            break;
        }
        QString bullet = sentence.trimmed();
        // Indexing the first character needs a non-empty bullet, which holds because the text is
        // simplified and empty parts are skipped.
        bullet[0] = bullet[0].toUpper();
        digest.bullets.append(bullet);
    }
    return digest;
}

QString NoteDigest::markdown() const
{
    QStringList lines;
    for (const QString &bullet : bullets) {
        lines.append(u"- "_s + bullet);
    }
    return lines.join(u'\n');
}

} // namespace kestrelune::devservice
