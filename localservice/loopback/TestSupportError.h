#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune::test {

// Raised when a fake or fixture cannot set itself up (no loopback port, no temporary folder), so the
// test fails loudly instead of running against a half-built environment.
class TestSupportError : public Error {
public:
    explicit TestSupportError(QString description)
        : m_description(std::move(description))
    {
    }

    [[nodiscard]] QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

} // namespace kestrelune::test
