#include "recording/MicrophoneSettingsStore.h"
#include "app/ServiceRegistrations.h"
#include "foundation/AppPaths.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

const QString key = u"mac_dictation_microphone_uid"_s;

} // namespace

class MicrophoneSettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_defaults = std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_unique<MicrophoneSettingsStore>(m_defaults, key, u"system_default"_s);
    }

    void cleanup()
    {
        m_store.reset();
        m_defaults.reset();
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
    }

    void storesTheChoiceAndReadsItBackTrimmed_data()
    {
        QTest::addColumn<std::optional<QString>>("choice");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("read");
        const std::optional<QString> none;
        QTest::newRow("device uid") << std::optional(u"alsa_input.usb-mic"_s) << std::optional(u"alsa_input.usb-mic"_s)
                                    << std::optional(u"alsa_input.usb-mic"_s);
        QTest::newRow("blanks around kept in store, trimmed on read")
            << std::optional(u"  usb-mic\n"_s) << std::optional(u"  usb-mic\n"_s) << std::optional(u"usb-mic"_s);
        QTest::newRow("system default marker")
            << std::optional(u"system_default"_s) << std::optional(u"system_default"_s)
            << std::optional(u"system_default"_s);
        QTest::newRow("blank removes") << std::optional(u" \t\n"_s) << none << none;
        QTest::newRow("empty removes") << std::optional(QString()) << none << none;
        QTest::newRow("nothing removes") << none << none << none;
    }

    void storesTheChoiceAndReadsItBackTrimmed()
    {
        QFETCH(std::optional<QString>, choice);
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, read);
        m_defaults->set(key, u"previous"_s);
        QSignalSpy changes(m_store.get(), &MicrophoneSettingsStore::microphoneSettingsDidChange);

        m_store->setDictationMicrophoneUID(choice);

        // Posted before the call returns, with nothing left for the event loop.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_defaults->string(key), stored);
        QCOMPARE(m_defaults->contains(key), stored.has_value());
        QCOMPARE(m_store->selectedDictationMicrophoneUID(), read);
    }

    void notifiesAlsoWhenNothingChanged()
    {
        QSignalSpy changes(m_store.get(), &MicrophoneSettingsStore::microphoneSettingsDidChange);
        m_store->setDictationMicrophoneUID(u"usb-mic"_s);
        m_store->setDictationMicrophoneUID(u"usb-mic"_s);
        m_store->setDictationMicrophoneUID(std::nullopt);
        m_store->setDictationMicrophoneUID(std::nullopt);
        QCOMPARE(changes.size(), 4);
    }

    void readsAbsentOrBlankAsNothing()
    {
        QCOMPARE(m_store->selectedDictationMicrophoneUID(), std::nullopt);
        // Written by hand or by an older version: blank is still no choice.
        m_defaults->set(key, u"   "_s);
        QCOMPARE(m_store->selectedDictationMicrophoneUID(), std::nullopt);
    }

    void registeredStoreUsesTheStandardDefaultsOncePerProcess()
    {
        QTemporaryDir folder;
        const AppPaths paths(folder.path() + u"/data"_s, folder.path() + u"/config"_s);
        {
            ServiceContainer container;
            registerServices(container, paths);
            const auto store = container.resolve(servicekey::microphoneSettingsStore);
            auto fromWorker = std::async(
                std::launch::async, [&] { return container.resolve(servicekey::microphoneSettingsStore); });
            QCOMPARE(fromWorker.get(), store);
            QCOMPARE(store->dictationMicrophoneUIDKey(), key);
            QCOMPARE(store->systemDefaultMicrophoneUID(), u"system_default"_s);
            store->setDictationMicrophoneUID(u"usb-mic"_s);
        }
        // The choice survives into the next process.
        const UserDefaults reopened(paths);
        QCOMPARE(reopened.string(key), std::optional(u"usb-mic"_s));
    }

private:
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MicrophoneSettingsStore> m_store;
};

KESTRELUNE_TEST_CLASS(MicrophoneSettingsStoreTest)
#include "MicrophoneSettingsStoreTest.moc"
