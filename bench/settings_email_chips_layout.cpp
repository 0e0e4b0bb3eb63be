// The e-mail chips input holding 200 addresses: time of one layout pass of its flow (the height for
// the width, then placing every chip and the text field), at widths that change every pass so nothing
// carries over. Goal: under 4 ms. Runs on any display, offscreen included.
#include "Samples.h"
#include "ui/FlowLayout.h"
#include "ui/settings/team/SettingsEmailTokenInput.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;

using kestrelune::bench::Figures;
using kestrelune::bench::figuresOf;
using kestrelune::bench::millisecondsSince;

namespace {

constexpr int chipCount = 200;
constexpr int passes = 500;

const QStringList names { u"ada"_s, u"grace.hopper"_s, u"linus"_s, u"margaret.hamilton"_s, u"katherine"_s,
    u"alan.turing"_s, u"barbara"_s };
const QStringList domains { u"example.com"_s, u"navy.example.mil"_s, u"apollo.example.com"_s, u"example.org"_s };

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStringList emails;
    for (int index = 0; index < chipCount; ++index) {
        emails.append(
            u"%1.%2@%3"_s.arg(names.at(index % names.size())).arg(index).arg(domains.at(index % domains.size())));
    }
    SettingsEmailTokenInput input(u"ada@example.com, grace@example.com"_s, u"owner@kestrelune.app"_s);
    input.setEmails(emails);
    input.resize(480, input.heightForWidth(480));
    input.show();
    QApplication::processEvents();

    FlowLayout *layout = input.flowLayout();
    std::vector<double> samples;
    samples.reserve(passes);
    int rows = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // Widths between 420 and 540 points, the sizes of the invite sheet and the team tab.
        const int width = 420 + (pass * 7) % 121;
        const auto start = std::chrono::steady_clock::now();
        const int height = layout->heightForWidth(width);
        layout->setGeometry(QRect(0, 0, width, height));
        samples.push_back(millisecondsSince(start));
        rows = height;
    }
    const Figures figures = figuresOf(samples);
    std::printf("%d chips, last pass %d px high\n", chipCount, rows);
    std::printf("layout pass: median %.3f ms, p95 %.3f ms, worst %.3f ms (goal under 4 ms)\n", figures.median,
        figures.p95, figures.worst);
    return bench::passesGoal(figures.median < 4.0) ? 0 : 1;
}
