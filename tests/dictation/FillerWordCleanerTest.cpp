/*
 * Compares texts before and after the removal of hesitation words, each with an optional language
 * code. Most cases are rows of one table, run one by one through the same comparison. Separate
 * tests cover absent and empty text, the Unicode form of the word lists, and calls from several
 * threads at once. The tests share no state.
 */
#include "dictation/FillerWordCleaner.h"
#include "support/TestMain.h"

#include <QTest>

#include <future>

using namespace kestrelune;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

// Hesitation words leave the dictation; real words, their spelling and the sentence's punctuation stay.
class FillerWordCleanerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removesFillerWordsAndRepairsWhatTheyLeave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalText>("language");
        QTest::addColumn<QString>("expected");

        const OptionalText none;
        QTest::newRow("leading word and its comma") << u"Um, I think so."_s << none << u"I think so."_s;
        // Taking out "uh" leaves "So , we go."; the space before the comma then has to go as well.
        QTest::newRow("space before the comma left behind") << u"So uh, we go."_s << none << u"So, we go."_s;
        QTest::newRow("any case") << u"UM we Um go"_s << none << u"we go"_s;
        QTest::newRow("doubled letters") << u"umm well hmm"_s << none << u"well"_s;
        QTest::newRow("before every mark") << u"Yes uh! No er? Fine ah."_s << none << u"Yes! No? Fine."_s;
        // The full stop remains by itself: a text of fillers doesn't become empty when it had a
        // mark.
        QTest::newRow("only fillers and a full stop") << u"Um uh."_s << none << u"."_s;
        QTest::newRow("comma before a full stop") << u"It works, um."_s << none << u"It works."_s;
        // Without the fillers this is "first, , , second", and the run of commas shrinks to one.
        QTest::newRow("run of commas") << u"first, uh, um, second"_s << none << u"first, second"_s;
        // The comma after the full stop is dropped, but the next word is not capitalised.
        QTest::newRow("full stop then comma") << u"Done. Um, next"_s << none << u"Done. next"_s;
        QTest::newRow("line breaks count as white space") << u"one\n   um\n two"_s << none << u"one two"_s;
        QTest::newRow("spaces only") << u"   "_s << none << QString();
        // "hmmm" stays although "hmm" is removed: doubled letters match only in the listed forms.
        QTest::newRow("words inside other words")
            << u"umbrella hmmm summer drum"_s << none << u"umbrella hmmm summer drum"_s;
        QTest::newRow("filler glued to a word") << u"um-hum uh's"_s << none << u"um-hum uh's"_s;

        // Other languages' lists apply only to text of that language.
        QTest::newRow("portuguese word kept without portuguese") << u"Ele é o melhor"_s << none << u"Ele é o melhor"_s;
        // The same "é" is the verb in the row above, which is why it goes only when the language
        // is given.
        QTest::newRow("portuguese filler removed in portuguese")
            << u"Bom é, vamos"_s << OptionalText(u"pt"_s) << u"Bom, vamos"_s;
        QTest::newRow("spanish word kept in english")
            << u"este es el plan"_s << OptionalText(u"en"_s) << u"este es el plan"_s;
        // Both "pues" and "este" are on the Spanish list, so two words go here.
        QTest::newRow("spanish filler removed in spanish")
            << u"pues este es el plan"_s << OptionalText(u"es"_s) << u"es el plan"_s;
        QTest::newRow("russian words kept in french") << u"а ну давай"_s << OptionalText(u"fr"_s) << u"а ну давай"_s;
        QTest::newRow("russian fillers removed in russian") << u"ну давай э."_s << OptionalText(u"ru"_s) << u"давай."_s;
        QTest::newRow("english fillers in every language")
            << u"uh das ist gut"_s << OptionalText(u"de"_s) << u"das ist gut"_s;
        QTest::newRow("german umlaut filler any case") << u"ÄH das Ähm ist"_s << OptionalText(u"de"_s) << u"das ist"_s;
        QTest::newRow("region subtag picks the language")
            << u"Bom é, vamos"_s << OptionalText(u"pt-BR"_s) << u"Bom, vamos"_s;
        QTest::newRow("script subtag picks the language") << u"嗯 好的"_s << OptionalText(u"zh-Hans"_s) << u"好的"_s;
        QTest::newRow("unlisted language uses the common lists")
            << u"hmm ek is gereed"_s << OptionalText(u"af"_s) << u"ek is gereed"_s;
        // The Latin letter looks like the Cyrillic filler but is another character.
        QTest::newRow("latin a is no cyrillic filler") << u"a plan"_s << OptionalText(u"ru"_s) << u"a plan"_s;

        // Chinese has no spaces: a filler goes only where it stands alone.
        QTest::newRow("cjk filler alone") << u"嗯 我们走吧"_s << OptionalText(u"zh"_s) << u"我们走吧"_s;
        // The ASCII comma counts as the end of a word; the full-width comma two rows below does
        // not, so the filler stays there.
        QTest::newRow("cjk filler before ascii comma") << u"好 嗯, 走"_s << OptionalText(u"zh"_s) << u"好, 走"_s;
        QTest::newRow("cjk filler against characters") << u"嗯我们走吧"_s << OptionalText(u"zh"_s) << u"嗯我们走吧"_s;
        QTest::newRow("cjk filler before full-width comma")
            << u"嗯，我们走吧"_s << OptionalText(u"zh"_s) << u"嗯，我们走吧"_s;
        QTest::newRow("cjk filler untouched in english") << u"嗯 我们走吧"_s << none << u"嗯 我们走吧"_s;
    }

    void removesFillerWordsAndRepairsWhatTheyLeave()
    {
        QFETCH(QString, text);
        QFETCH(OptionalText, language);
        QFETCH(QString, expected);

        // Runs once for each row. QString treats null and empty as equal, so the "spaces only" row
        // accepts either.
        QCOMPARE(FillerWordCleaner::removeFillerWords(text, language), OptionalText(expected));
    }

    void absentAndEmptyTextsComeBackAsTheyWere()
    {
        QCOMPARE(FillerWordCleaner::removeFillerWords(std::nullopt), OptionalText());
        // An empty text stays a present value and doesn't turn into an absent one.
        QCOMPARE(FillerWordCleaner::removeFillerWords(QString()), OptionalText(QString()));
    }

    // An entry typed as a letter plus a combining accent looks the same but doesn't equal the
    // single precomposed character, so it would not match such text.
    void everyListIsStoredPrecomposed()
    {
        const auto &table = FillerWordCleaner::fillerWordsByLanguage();
        // A new language list needs this number changed too.
        QCOMPARE(table.size(), 21);
        for (const QStringList &words : table) {
            for (const QString &word : words) {
                QCOMPARE(word, word.normalized(QString::NormalizationForm_C));
            }
        }
        // Written as escapes because the Cyrillic and Greek letters can't be told from a Latin "a"
        // by eye.
        QVERIFY(table.value(u"ru"_s).contains(u"\u0430"_s));
        QVERIFY(table.value(u"el"_s).contains(u"\u03b1"_s));
    }

    void cleansFromManyThreadsAtOnce()
    {
        std::vector<std::future<OptionalText>> runs;
        for (int i = 0; i < 16; ++i) {
            // The async policy forces a separate thread for each call; the default one could run
            // them one after another.
            runs.push_back(std::async(
                std::launch::async, [] { return FillerWordCleaner::removeFillerWords(u"Um, this is, uh, fine."_s); }));
        }
        for (std::future<OptionalText> &run : runs) {
            QCOMPARE(run.get(), OptionalText(u"this is, fine."_s));
        }
    }
};

KESTRELUNE_TEST_CLASS(FillerWordCleanerTest)

#include "FillerWordCleanerTest.moc"
