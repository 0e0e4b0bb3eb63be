// One Ask AI answer of 20 KB streamed in 500 events into a conversation of 50 exchanges, as the chat's
// message list receives it: every event gives the list the whole conversation with the last answer
// grown by one piece. Timed per event on the main thread: the list's update (only the streaming row
// renders its markdown again), the layout it causes and a synchronous repaint of what is visible.
// Goal: median under 2 ms per event.
#include "Samples.h"
#include "model/AskAIHistoryModel.h"
#include "ui/askai/AskAIMessageList.h"

#include <QApplication>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int eventCount = 500;
constexpr int answerBytes = 20 * 1024;
constexpr int conversationLength = 50;
constexpr int rounds = 3;

// Markdown as answers come: paragraphs with bold and lists, so the renderer styles every kind.
QString answerText()
{
    const QString block = u"The launch moves to **May**; Dana owns the budget.\n\n"
                          "- Lee writes the release notes\n- Sam checks the *pricing* page\n\n"_s;
    return block.repeated(answerBytes / block.size() + 1).left(answerBytes);
}

QList<AIChatMessage> earlierConversation()
{
    QList<AIChatMessage> entries;
    for (int index = 0; index < conversationLength - 1; ++index) {
        AIChatMessage message(u"What did we decide in meeting %1?"_s.arg(index + 1));
        message.answer
            = u"We agreed to **move the launch** to May.\n\n- Dana owns the budget\n- Lee writes the notes"_s;
        entries.append(message);
    }
    return entries;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString answer = answerText();
    std::vector<double> perEvent;
    perEvent.reserve(size_t(eventCount) * rounds);
    for (int round = 0; round < rounds; ++round) {
        AskAIMessageList list;
        list.resize(520, 600);
        QList<AIChatMessage> entries = earlierConversation();
        AIChatMessage streaming(u"Summarise the launch plans"_s);
        streaming.isStreaming = true;
        entries.append(streaming);
        list.setEntries(entries);
        list.show();
        QCoreApplication::processEvents();

        const qsizetype step = answer.size() / eventCount;
        for (int event = 0; event < eventCount; ++event) {
            const qsizetype end = event == eventCount - 1 ? answer.size() : (event + 1) * step;
            entries.last().answer = answer.left(end);
            const Clock::time_point start = Clock::now();
            list.setEntries(entries);
            QCoreApplication::sendPostedEvents();
            list.viewport()->repaint();
            perEvent.push_back(bench::millisecondsSince(start));
        }
        entries.last().isStreaming = false;
        list.setEntries(entries);
    }
    const bench::Figures figures = bench::figuresOf(perEvent);
    std::printf("Ask AI message list, %d KB answer in %d events after %d exchanges (%d rounds)\n", answerBytes / 1024,
        eventCount, conversationLength - 1, rounds);
    std::printf("main thread per event: median %.3f ms  p95 %.3f ms  worst %.3f ms  (goal: median under 2 ms)\n",
        figures.median, figures.p95, figures.worst);
    return bench::passesGoal(figures.median < 2.0) ? 0 : 1;
}
