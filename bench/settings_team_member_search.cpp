// The team tab with 2,000 members: time of one keystroke in the member search, from the new search
// text to the repainted page (the filter over every member's display name and address, the table's
// new lists and height, and the paint of what the window shows). Names are typed letter by letter,
// then erased, as a person searches. Goal: under 4 ms. Runs on any display, offscreen included.
#include "Samples.h"
#include "model/User.h"
#include "ui/settings/team/SettingsTeamMembersTable.h"
#include "ui/settings/team/SettingsTeamState.h"
#include "ui/settings/team/SettingsTeamTab.h"
#include "ui/settings/team/SettingsTeamViews.h"

#include <QApplication>
#include <QScrollArea>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;

using kestrelune::bench::Figures;
using kestrelune::bench::figuresOf;
using kestrelune::bench::millisecondsSince;

namespace {

constexpr int memberCount = 2000;
constexpr int rounds = 20;

const QStringList firstNames { u"Grace"_s, u"Alan"_s, u"Katherine"_s, u"Linus"_s, u"Margaret"_s, u"Barbara"_s,
    u"Edsger"_s, u"Frances"_s, u"Dennis"_s, u"Radia"_s, u"Donald"_s, u"Hedy"_s };
const QStringList lastNames { u"Hopper"_s, u"Turing"_s, u"Johnson"_s, u"Torvalds"_s, u"Hamilton"_s, u"Liskov"_s,
    u"Dijkstra"_s, u"Allen"_s, u"Ritchie"_s, u"Perlman"_s, u"Knuth"_s, u"Lamarr"_s };
// What a person types: a first name, part of an address, a name nobody has.
const QStringList queries { u"margaret"_s, u"torvalds1"_s, u"zebedee"_s };

User owner()
{
    Team team;
    team.ulid = u"01BENCH"_s;
    team.name = u"Analytical Engine"_s;
    team.userId = 1;
    QList<TeamMember> members;
    for (int index = 0; index < memberCount; ++index) {
        const QString first = firstNames.at(index % firstNames.size());
        const QString last = lastNames.at((index / firstNames.size()) % lastNames.size());
        const QString email = first.toLower() + u'.' + last.toLower() + QString::number(index) + u"@example.com"_s;
        // Every fourth member has no name: the search then matches the name made from the address.
        members.append(TeamMember {
            index + 1, index % 4 == 0 ? std::nullopt : std::optional(first + u' ' + last), email, std::nullopt });
    }
    team.members = members;
    team.pendingInvites = QList<TeamInvite> { TeamInvite { 1, u"01I"_s, u"mary.somerville@example.com"_s } };
    User user;
    user.id = 1;
    user.name = u"Grace Hopper"_s;
    user.email = u"grace.hopper0@example.com"_s;
    user.team = team;
    return user;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    SettingsTeamState::Dependencies dependencies;
    dependencies.user = owner();
    SettingsTeamState state(std::move(dependencies));
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(580, 600);
    auto *tab = new SettingsTeamTab(state, nullptr);
    page.setWidget(tab);
    page.show();
    QApplication::processEvents();

    std::vector<double> samples;
    qsizetype listed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString &query : queries) {
            QList<QString> texts;
            for (qsizetype length = 1; length <= query.size(); ++length) {
                texts.append(query.first(length));
            }
            for (qsizetype length = query.size() - 1; length >= 0; --length) {
                texts.append(query.first(length));
            }
            for (const QString &text : texts) {
                const auto start = std::chrono::steady_clock::now();
                state.setTeamSearchText(text);
                page.viewport()->repaint();
                samples.push_back(millisecondsSince(start));
                listed += tab->existingTeamView()->table()->members().size();
            }
        }
    }
    const Figures figures = figuresOf(samples);
    std::printf("%d members, %zu keystrokes, %.0f members listed on average\n", memberCount, samples.size(),
        double(listed) / double(samples.size()));
    std::printf("keystroke: median %.3f ms, p95 %.3f ms, worst %.3f ms (goal under 4 ms)\n", figures.median,
        figures.p95, figures.worst);
    return bench::passesGoal(figures.median < 4.0) ? 0 : 1;
}
