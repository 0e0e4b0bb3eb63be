#pragma once

#include <QAbstractAnimation>
#include <QObject>

namespace kestrelune::test {

// Holds the animation still each time it starts, so that the test moves it through its run by hand
// with setCurrentTime; reaching its end finishes it as running to it would.
inline void holdAtEachStart(QAbstractAnimation &animation)
{
    QObject::connect(
        &animation, &QAbstractAnimation::stateChanged, &animation, [&animation](QAbstractAnimation::State state) {
            if (state == QAbstractAnimation::Running) {
                animation.pause();
            }
        });
}

} // namespace kestrelune::test
