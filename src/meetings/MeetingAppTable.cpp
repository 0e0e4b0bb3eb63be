#include "meetings/MeetingAppTable.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QList<MeetingAppMapping> makeTable()
{
    return {
        { { u"zoom.us"_s, u"us.zoom.xos"_s, u"zoom"_s }, u"Zoom"_s, u"us.zoom.xos"_s },
        { { u"com.microsoft.teams"_s, u"teams"_s }, u"Microsoft Teams"_s, u"com.microsoft.teams"_s },
        { { u"com.tinyspeck.slackmacgap"_s, u"slack"_s }, u"Slack"_s, u"com.tinyspeck.slackmacgap"_s },
        { { u"com.discord"_s, u"discord"_s }, u"Discord"_s, u"com.discord"_s },
        { { u"com.apple.facetime"_s, u"com.apple.FaceTime"_s, u"facetime"_s }, u"FaceTime"_s, u"com.apple.FaceTime"_s },
        { { u"com.apple.avconferenced"_s }, u"Facetime"_s, u"com.apple.avconferenced"_s },
        { { u"com.cisco.webexteams"_s, u"webex"_s }, u"Webex"_s, u"com.cisco.webexteams"_s },
        { { u"com.skype.skype"_s, u"skype"_s }, u"Skype"_s, u"com.skype.skype"_s },
        { { u"com.google.chrome"_s, u"chrome"_s }, u"Google Chrome"_s, u"com.google.Chrome"_s },
        { { u"org.mozilla.firefox"_s, u"firefox"_s }, u"Firefox"_s, u"org.mozilla.firefox"_s },
        { { u"com.brave.browser"_s, u"brave"_s }, u"Brave"_s, u"com.brave.Browser"_s },
        { { u"com.microsoft.edgemac"_s, u"edge"_s }, u"Microsoft Edge"_s, u"com.microsoft.edgemac"_s },
        { { u"com.apple.safari"_s, u"safari"_s }, u"Safari"_s, u"com.apple.Safari"_s },
        { { u"com.apple.WebKit.WebContent"_s, u"com.apple.WebKit.GPU"_s }, u"Safari"_s,
            u"com.apple.WebKit.WebContent"_s },
        { { u"com.operasoftware.opera"_s, u"opera"_s }, u"Opera"_s, u"com.operasoftware.Opera"_s },
        { { u"ai.perplexity.comet"_s, u"comet"_s }, u"Comet"_s, u"ai.perplexity.comet"_s },
        { { u"com.openai.atlas"_s, u"chatgpt"_s, u"atlas"_s }, u"ChatGPT"_s, u"com.openai.atlas"_s },
        { { u"company.thebrowser.Browser"_s, u"browser"_s }, u"Arc"_s, u"company.thebrowser.Browser"_s },
        { { u"company.thebrowser.dia"_s, u"dia"_s }, u"Dia"_s, u"company.thebrowser.dia"_s },
        { { u"net.whatsapp.WhatsApp"_s, u"whatsapp"_s }, u"WhatsApp"_s, u"net.whatsapp.WhatsApp"_s },
    };
}

QString withoutDesktopSuffix(const QString &identifier)
{
    constexpr QStringView suffix = u".desktop";
    return identifier.endsWith(suffix, Qt::CaseInsensitive) ? identifier.chopped(suffix.size()) : identifier;
}

} // namespace

const QList<MeetingAppMapping> &meetingAppMappings()
{
    static const QList<MeetingAppMapping> table = makeTable();
    return table;
}

std::optional<MeetingAppMapping> matchMeetingApp(const QStringList &identifiers, const QString &name)
{
    const QList<MeetingAppMapping> &table = meetingAppMappings();
    for (const QString &identifier : identifiers) {
        const QString bare = withoutDesktopSuffix(identifier);
        if (bare.isEmpty()) {
            continue;
        }
        for (const MeetingAppMapping &mapping : table) {
            if (bare.compare(mapping.canonicalBundleId, Qt::CaseInsensitive) == 0) {
                return mapping;
            }
        }
    }
    QStringList parts;
    for (const QString &identifier : identifiers) {
        if (!identifier.isEmpty()) {
            parts.append(identifier);
        }
    }
    parts.append(name);
    const QString text = parts.join(u' ');
    for (const MeetingAppMapping &mapping : table) {
        for (const QString &token : mapping.tokens) {
            if (text.contains(token, Qt::CaseInsensitive)) {
                return mapping;
            }
        }
    }
    return std::nullopt;
}

} // namespace kestrelune
