#include "transcription/TranscriptionSettings.h"

#include "foundation/DefaultsKeys.h"
#include "foundation/JSONDecoding.h"
#include "foundation/UserDefaults.h"
#include "model/User.h"

namespace kestrelune {

TranscriptionSettings TranscriptionSettings::load(const UserDefaults *defaults)
{
    TranscriptionSettings settings;
    if (defaults == nullptr) {
        return settings;
    }
    const std::optional<QByteArray> cached = defaults->get(defaultskey::cachedCurrentUser);
    if (!cached) {
        return settings;
    }
    try {
        const User user = decodeJSON<User>(*cached);
        if (user.settings) {
            settings.language = user.settings->language;
            settings.rememberWords = user.settings->rememberWords.value_or(QStringList());
        }
    } catch (const DecodingError &) {
        // An unreadable cache means a user without settings.
    }
    return settings;
}

} // namespace kestrelune
