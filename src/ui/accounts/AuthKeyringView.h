#pragma once

#include <QWidget>

namespace kestrelune {

class AuthHeroHeader;
class AuthViewModel;
class PrimaryButton;

// The step shown in place of sign-in while the keyring cannot say whether it holds the token of a
// signed-in user (locked, silent or not running): what went wrong, what to do about it, and a button
// that asks the keyring again. The step itself changes nothing stored.
class AuthKeyringView : public QWidget {
    Q_OBJECT

public:
    explicit AuthKeyringView(AuthViewModel &model, QWidget *parent = nullptr);

private:
    void refresh();

    AuthViewModel &m_model;
    AuthHeroHeader *m_header;
    PrimaryButton *m_tryAgainButton;
};

} // namespace kestrelune
