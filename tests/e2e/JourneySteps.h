#pragma once

#include "DevServiceFixture.h"

#include "support/LocalAppDriver.h"

#include <QTest>

namespace kestrelune::test {

// The steps of a journey through the application, test functions that each go on from where the one
// before left off: a failed step keeps a picture of the screen and logs what the application asked
// the service, for finding out why, and the steps after it do not run.
class JourneySteps {
public:
    // From the test's cleanup(), after each step.
    void afterStep(LocalAppDriver &app, const DevServiceFixture &service)
    {
        if (QTest::currentTestFailed()) {
            m_failed = true;
            app.keepScreenOfFailure();
            service.logAnswered();
        }
    }
    [[nodiscard]] bool earlierStepsPassed() const { return !m_failed; }

private:
    bool m_failed = false;
};

} // namespace kestrelune::test
