#pragma once

#include <QString>
#include <QStringList>

namespace kestrelune::devservice {

// What the local service makes of a transcript in place of a language model: the first words of the
// first sentence as the title, the first sentences as the summary's bullets.
struct NoteDigest {
    QString title;
    QStringList bullets;

    [[nodiscard]] static NoteDigest of(const QString &transcript);
    [[nodiscard]] QString markdown() const;

    static constexpr int titleWords = 6;
    static constexpr int summarySentences = 3;
};

} // namespace kestrelune::devservice
