#pragma once

#include "support/PrivateXServer.h"

#include <QString>
#include <QTest>
#include <QWindow>

#include <X11/keysym.h>

namespace kestrelune::test {

// Types the text into the window as a person would: each key goes where the window's keyboard focus is,
// not to a widget the test names. Latin-1 text only.
inline void typeInWindow(QWindow *window, const QString &text)
{
    for (const QChar character : text) {
        QTest::keyClick(window, character.toLatin1());
    }
}

// Types the letters and spaces through the display's keyboard, to whatever window and widget has the
// focus there: the keys pass the X server and the toolkit as a person's do. Capitals are typed with Shift.
inline void typeOnDisplay(XTestKeyboard &keyboard, const QString &text)
{
    for (const QChar character : text) {
        const quint32 keysym = character == u' ' ? XK_space : character.toLower().unicode();
        if (character.isUpper()) {
            keyboard.tap({ XK_Shift_L, keysym });
        } else {
            keyboard.tap({ keysym });
        }
    }
}

} // namespace kestrelune::test
