// The dictation history scrolled through 2,000 dictations, 20 a page: time to add one page (decoding,
// the repository's merge, the screen's new sections and row layout) and to lay out and paint the rows
// in view at a scroll position. Goal: under 16 ms each. Runs on any display, offscreen included.
#include "InstantAPIClient.h"
#include "Samples.h"
#include "dictation/DictationsRepository.h"
#include "foundation/UserDefaults.h"
#include "ui/dictation/DictationListView.h"
#include "ui/dictation/DictationsListViewModel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using namespace Qt::StringLiterals;

using kestrelune::bench::Figures;
using kestrelune::bench::figuresOf;
using kestrelune::bench::millisecondsSince;

namespace {

constexpr int total = 2000;
constexpr int pageSize = DictationsRepository::pageSize;

const QStringList transcripts {
    u"Remind me to send the quarterly numbers before Thursday's review."_s,
    u"Draft reply: thanks for the notes, the new onboarding flow looks great and I'd like to ship it next sprint "
    u"once the copy is final and the illustrations are in."_s,
    u"Grocery list: oat milk, lemons, basil."_s,
    u"Meeting recap. We agreed to move the launch by one week.\nOwners: docs and QA."_s,
};

// Dictations `first` down to `first - pageSize + 1`, one every 95 minutes back from now.
QByteArray pageFrom(int first, const QDateTime &newest)
{
    QJsonArray data;
    const int last = std::max(1, first - pageSize + 1);
    for (int number = first; number >= last; --number) {
        data.append(QJsonObject {
            { u"id"_s, number },
            { u"duration"_s, 4000 },
            { u"transcript"_s, transcripts.at(number % transcripts.size()) },
            { u"created_at"_s,
                newest.addSecs(-qint64(total - number) * 95 * 60).toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzzZ"_s) },
        });
    }
    const QJsonObject meta { { u"has_more"_s, last > 1 }, { u"last_id"_s, last } };
    // The client answers the totals with the same body, so it carries them too.
    return QJsonDocument(QJsonObject { { u"data"_s, data }, { u"meta"_s, meta }, { u"total_word_count"_s, 48211 },
                             { u"dictation_wpm"_s, 132 } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    auto client = std::make_shared<InstantAPIClient>();
    DictationsRepository::Dependencies dependencies;
    dependencies.apiClient = client;
    dependencies.defaults = std::make_shared<UserDefaults>(folder.path() + u"/defaults.json"_s);
    dependencies.deviceInfo = [] { return DeviceInfo {}; };
    auto repository = std::make_shared<DictationsRepository>(std::move(dependencies));
    auto *model = new DictationsListViewModel(repository);

    const QDateTime newest = QDateTime::currentDateTime();
    client->body = pageFrom(total, newest);
    QCoro::waitFor(model->loadInitialDictations());
    DictationListView view(model);
    view.resize(960, 640);
    view.show();
    QApplication::processEvents();

    std::vector<double> addSamples;
    std::vector<double> paintSamples;
    QScrollBar *bar = view.verticalScrollBar();
    for (int first = total - pageSize; first >= 1; first -= pageSize) {
        // Kept a little short of the end, so the screen does not ask for the page on its own.
        bar->setValue(std::max(0, bar->maximum() - 200));
        client->body = pageFrom(first, newest);
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(model->loadMoreDictations());
        addSamples.push_back(millisecondsSince(start));

        const auto paintStart = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        paintSamples.push_back(millisecondsSince(paintStart));
    }
    if (model->dictations().size() != total) {
        std::fprintf(
            stderr, "listed %lld of %d dictations\n", static_cast<long long>(model->dictations().size()), total);
        return 1;
    }
    // A scroll from the top to the end of the whole list, one view height at a time.
    std::vector<double> scrollSamples;
    for (int value = 0; value < bar->maximum(); value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum() - 200));
        const auto start = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        scrollSamples.push_back(millisecondsSince(start));
    }

    const Figures add = figuresOf(addSamples);
    const Figures paint = figuresOf(paintSamples);
    const Figures scroll = figuresOf(scrollSamples);
    std::printf("%d dictations in %lld sections, %d px of content\n", total,
        static_cast<long long>(view.sections().size()), view.contentHeight());
    std::printf("%-44s median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%zu pages)\n", "add a page of 20", add.median,
        add.p95, add.worst, addSamples.size());
    std::printf("%-44s median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%zu frames)\n",
        "lay out and paint the rows in view (at end)", paint.median, paint.p95, paint.worst, paintSamples.size());
    std::printf("%-44s median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%zu frames)\n",
        "lay out and paint the rows in view (scroll)", scroll.median, scroll.p95, scroll.worst, scrollSamples.size());
    return 0;
}
