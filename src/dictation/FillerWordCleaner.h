#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// Removes hesitation words ("um", "uh", "hmm" and their counterparts in twenty languages) from a
// finished dictation and repairs the punctuation and spacing the removal leaves behind. A word goes
// only when it stands alone: at the start of the text or after white space, and before white space,
// one of . , ! ? or the end of the text; case does not matter.
//
// The universal and English lists always apply. A language's own list applies only when the user
// transcribes in that language: many of its words are real words elsewhere (the Portuguese "é", the
// Spanish "este", the Russian "а" and "ну"), and removing them from other languages' text would
// change what the user said.
//
// Stateless; callable from any thread.
class FillerWordCleaner {
public:
    // The words per language code, with "universal" for those of every language. Words are stored
    // precomposed.
    [[nodiscard]] static const QMap<QString, QStringList> &fillerWordsByLanguage();

    // `language` is the user's transcription language code ("es", "zh-Hans"); its primary subtag picks
    // the list. An absent text stays absent and an empty one empty.
    [[nodiscard]] static std::optional<QString> removeFillerWords(
        const std::optional<QString> &text, const std::optional<QString> &language = std::nullopt);

    // The repairs, in order: ", ." to "."; a leading comma goes; a run of commas becomes one; a comma
    // before . ! ? goes; ". ," to "."; white space before . , ! ? goes.
    [[nodiscard]] static QString fixPunctuation(QString text);
};

} // namespace kestrelune
