#include "notes/AudioPlayerController.h"
#include "platform/playback/PlaybackModule.h"

#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <link.h>

#include <memory>
#include <set>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A library in the process, as the dynamic loader lists them: in the order they were opened.
struct OpenedLibrary {
    QByteArray path;
    QByteArray name;
    QList<QByteArray> needs;
};

int collect(dl_phdr_info *info, size_t, void *data)
{
    OpenedLibrary library;
    library.path = QByteArray(info->dlpi_name);
    library.name = library.path.mid(library.path.lastIndexOf('/') + 1);
    for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
        if (info->dlpi_phdr[index].p_type != PT_DYNAMIC) {
            continue;
        }
        const auto *entries = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[index].p_vaddr);
        ElfW(Addr) strings = 0;
        for (const ElfW(Dyn) *entry = entries; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_STRTAB) {
                strings = entry->d_un.d_ptr;
            }
        }
        // The loader moves the table's address by where the library lies, on most machines in place.
        if (strings < info->dlpi_addr) {
            strings += info->dlpi_addr;
        }
        for (const ElfW(Dyn) *entry = entries; entry->d_tag != DT_NULL; ++entry) {
            const char *text = reinterpret_cast<const char *>(strings + entry->d_un.d_val);
            if (entry->d_tag == DT_NEEDED) {
                library.needs.append(QByteArray(text));
            } else if (entry->d_tag == DT_SONAME) {
                library.name = QByteArray(text);
            }
        }
    }
    static_cast<std::vector<OpenedLibrary> *>(data)->push_back(library);
    return 0;
}

std::vector<OpenedLibrary> openedLibraries()
{
    std::vector<OpenedLibrary> libraries;
    dl_iterate_phdr(&collect, &libraries);
    return libraries;
}

} // namespace

// The player's warm-up opens GStreamer's plugins on its own thread. The dynamic loader holds one lock
// for all it opens in one call, and the main thread waits on it whenever it starts a thread, opens a
// library or unwinds: a plugin is to come in a call of its own, after the libraries it needs, and so
// each of them.
class PlayerWarmUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensEachLibraryAfterTheLibrariesItNeeds()
    {
        // The module itself opens in one go as the first player is made, before its warm-up starts.
        void *module = dlopen("libkestrelune-playback.so", RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(module != nullptr, dlerror());
        std::set<QByteArray> before;
        for (const OpenedLibrary &library : openedLibraries()) {
            before.insert(library.path);
        }

        // A player's first load follows the warm-up on the playback thread: its failure comes after it.
        const std::unique_ptr<AudioPlayerController> player(playback::newAudioPlayerController(nullptr));
        std::optional<AudioPlayerController::ItemStatus> status;
        player->onStatusChange = [&status](AudioPlayerController::ItemStatus now) { status = now; };
        const QTemporaryDir folder;
        player->load(QUrl::fromLocalFile(folder.filePath(u"absent.m4a"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(status.has_value(), 60'000);
        QCOMPARE(*status, AudioPlayerController::ItemStatus::failed);

        // What GStreamer opens itself, its plugins and what they open as they start, is what no other
        // library opened since needs. A library that uses another without naming it cannot be opened
        // alone and comes in with the library that needs it, so the rest are not held to the order.
        const std::vector<OpenedLibrary> opened = openedLibraries();
        std::set<QByteArray> needed;
        for (const OpenedLibrary &library : opened) {
            if (!before.contains(library.path)) {
                needed.insert(library.needs.cbegin(), library.needs.cend());
            }
        }
        int plugins = 0;
        for (std::size_t index = 0; index < opened.size(); ++index) {
            const OpenedLibrary &library = opened[index];
            if (before.contains(library.path) || needed.contains(library.name)) {
                continue;
            }
            plugins += library.path.contains("/gstreamer-1.0/") ? 1 : 0;
            for (const QByteArray &need : library.needs) {
                for (std::size_t later = index + 1; later < opened.size(); ++later) {
                    QVERIFY2(opened[later].name != need,
                        qPrintable(u"%1 was opened before %2, which it needs"_s.arg(
                            QString::fromLocal8Bit(library.path), QString::fromLocal8Bit(need))));
                }
            }
        }
        QVERIFY2(plugins > 0, "the warm-up opened no plugin of GStreamer");
    }
};

KESTRELUNE_TEST_CLASS(PlayerWarmUpTest)

#include "PlayerWarmUpTest.moc"
