#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

namespace kestrelune {

class AuthLinkButton;

// The consent line under the sign-in forms: "By continuing, you agree to our Terms and Privacy
// Policy." with the two underlined links. A link opens its page through the opener; the screen
// does not change.
class TermsAndPrivacyText : public QWidget {
    Q_OBJECT

public:
    using URLOpener = std::function<bool(const QUrl &)>;

    // Without an opener the pages open in the default browser.
    explicit TermsAndPrivacyText(URLOpener opener = {}, QWidget *parent = nullptr);

    [[nodiscard]] static QUrl termsURL();
    [[nodiscard]] static QUrl privacyURL();

    // The sentence as one reads it.
    [[nodiscard]] QString text() const;

private:
    URLOpener m_opener;
};

} // namespace kestrelune
