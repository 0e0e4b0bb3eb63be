#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrelune::devservice {

// What the local service answers an Ask AI question with in place of a language model: the notes
// that share a word with the question, each with the sentence that shares the most.
struct NoteAnswer {
    struct Note {
        QString title;
        QString transcript;
        QString summary;
    };

    // Markdown: "From your notes:" and a bullet per matching note (newest first, as given), or one
    // sentence saying that none matches.
    [[nodiscard]] static QString of(const QString &question, const QList<Note> &notes);
    // The answer as it streams: each piece is the whole text so far, a few words longer than the last.
    [[nodiscard]] static QStringList growing(const QString &answer);

    static constexpr int mostNotes = 5;
    static constexpr int wordsPerPiece = 3;
};

} // namespace kestrelune::devservice
