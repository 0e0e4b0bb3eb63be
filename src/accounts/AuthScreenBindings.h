#pragma once

#include "accounts/AuthViewModel.h"

#include <QObject>
#include <QString>

namespace kestrelune {

// Binds a sign-in field to a text of the sign-in state both ways: every edit is written back at once,
// and every change of the state's text is shown. The connections end with the field.
template <typename Field>
void bindText(Field &field, AuthViewModel &model, QString (AuthViewModel::*read)() const,
    void (AuthViewModel::*write)(const QString &), void (AuthViewModel::*changed)())
{
    field.setText((model.*read)());
    QObject::connect(
        &field, &Field::textEdited, &field, [&model, write](const QString &text) { (model.*write)(text); });
    QObject::connect(&model, changed, &field, [&field, &model, read] { field.setText((model.*read)()); });
}

// What an edit of a sign-in field clears, so an old message never stays beside new input.
void clearAuthMessages(AuthViewModel &model);
// The landing step also forgets the answer of the last e-mail check.
void clearAuthMessagesAndEmailCheck(AuthViewModel &model);

// The user-perceived characters of a text.
[[nodiscard]] qsizetype graphemeCount(const QString &text);
// The code field's filter: the first six user-perceived characters that stand for a number.
[[nodiscard]] QString filterVerificationCode(const QString &text);

} // namespace kestrelune
