/*
 * Checks the language table: its size, its order, its unique codes and the lookup from code to
 * name. The automatic choice leads with a null code, and the other 59 entries follow sorted by
 * name.
 */
#include "settings/service/SettingsLanguage.h"
#include "support/TestMain.h"

#include <QCollator>
#include <QSet>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class SettingsLanguageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheAutomaticChoiceFirstThenTheRestByName()
    {
        const QList<SettingsLanguage> &all = SettingsLanguage::all();

        QCOMPARE(all.size(), 60);
        QCOMPARE(all.first(), (SettingsLanguage { QString(), u"Detect language"_s }));
        QCOMPARE(all[1], (SettingsLanguage { u"af"_s, u"Afrikaans"_s }));
        QCOMPARE(all.last(), (SettingsLanguage { u"cy"_s, u"Welsh"_s }));
        // The same address twice shows that all() hands out one shared list, not a new one for
        // each call.
        QCOMPARE(&SettingsLanguage::all(), &all);
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QSet<QString> codes;
        // Starts at 1 because the automatic choice stands outside the alphabetical order.
        for (qsizetype i = 1; i < all.size(); ++i) {
            codes.insert(all[i].code);
            // Entry 1 has no sorted neighbour before it: "Detect language" would sort after
            // "Afrikaans" and fail the check. The strict comparison below also rejects two equal
            // names.
            if (i > 1) {
                QVERIFY2(collator.compare(all[i - 1].name, all[i].name) < 0, qPrintable(all[i].name));
            }
        }
        // A set drops duplicates, so 59 codes from 59 entries means that none repeats.
        QCOMPARE(codes.size(), 59);
    }

    void sortsNeighboursByTheirWholeName_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("later");
        QTest::newRow("Maori before Marathi") << u"mi"_s << u"mr"_s;
        QTest::newRow("Simplified before Traditional") << u"zh-Hans"_s << u"zh-Hant"_s;
    }

    void sortsNeighboursByTheirWholeName()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, later);
        const QList<SettingsLanguage> &all = SettingsLanguage::all();
        // A code outside the table gets position 60, the size of the list. Were both codes
        // missing, the check would compare 60 with 61 and fail.
        const auto position = [&all](const QString &code) {
            return std::find_if(all.begin(), all.end(), [&code](const SettingsLanguage &l) { return l.code == code; })
                - all.begin();
        };

        QCOMPARE(position(later), position(earlier) + 1);
    }

    void looksNamesUpByCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("script code") << u"zh-Hant"_s << u"Chinese (Traditional)"_s;
        QTest::newRow("automatic") << QString() << u"Detect language"_s;
        QTest::newRow("two letters") << u"no"_s << u"Norwegian"_s;
        // A null name in this table marks a code that must be absent; the automatic choice has a
        // null code but a real name, so it counts as present.
        QTest::newRow("outside the table") << u"xx"_s << QString();
        QTest::newRow("case matters") << u"EN"_s << QString();
    }

    void looksNamesUpByCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);

        QCOMPARE(SettingsLanguage::namesByCode().value(code), name);
        // value() gives a null string for an unknown code, so contains() is needed to show that
        // the entry is really absent.
        QCOMPARE(SettingsLanguage::namesByCode().contains(code), !name.isNull());
    }
};

KESTRELUNE_TEST_CLASS(SettingsLanguageTest)
#include "SettingsLanguageTest.moc"
