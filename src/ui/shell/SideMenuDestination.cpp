/*
 * Gives each sidebar destination its raw value, row title and icon name, and finds a destination
 * again from its raw value.
 */
#include "ui/shell/SideMenuDestination.h"

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

QString rawValue(SideMenuDestination destination)
{
    switch (destination) {
    case SideMenuDestination::search:
        return u"search"_s;
    case SideMenuDestination::home:
        return u"home"_s;
    case SideMenuDestination::meetings:
        return u"meetings"_s;
    case SideMenuDestination::dictation:
        return u"dictation"_s;
    }
    // The switch returns for each of the four enumerators, so only a value cast from outside the
    // enum could get here, and that is undefined behaviour in a release build.
    Q_UNREACHABLE();
    return {};
}

std::optional<SideMenuDestination> sideMenuDestination(QStringView rawValue)
{
    // Searching through rawValue() keeps both directions on one set of texts: "home" gives home,
    // while "Home" runs through the array and ends in nullopt.
    for (const SideMenuDestination destination : allSideMenuDestinations) {
        // Qualified because the parameter hides the function of the same name.
        if (kestrelune::rawValue(destination) == rawValue) {
            return destination;
        }
    }
    return std::nullopt;
}

QString title(SideMenuDestination destination)
{
    switch (destination) {
    case SideMenuDestination::search:
        return u"Search"_s;
    case SideMenuDestination::home:
        return u"Home"_s;
    case SideMenuDestination::meetings:
        return u"Meetings"_s;
    case SideMenuDestination::dictation:
        return u"Dictation"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString symbolName(SideMenuDestination destination)
{
    switch (destination) {
    case SideMenuDestination::search:
        return u"magnifyingglass"_s;
    case SideMenuDestination::home:
        return u"house"_s;
    case SideMenuDestination::meetings:
        return u"video"_s;
    case SideMenuDestination::dictation:
        return u"waveform"_s;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace kestrelune
