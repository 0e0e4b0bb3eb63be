#pragma once

#include <QString>

#include <stdexcept>

namespace kestrelune::test {

// Raised when a fake or fixture cannot set itself up (no loopback port, no temporary folder), so the
// test fails loudly instead of running against a half-built environment.
class TestSupportError : public std::runtime_error {
public:
    explicit TestSupportError(const QString &description)
        : std::runtime_error(description.toStdString())
        , m_description(description)
    {
    }

    [[nodiscard]] QString errorDescription() const { return m_description; }

private:
    QString m_description;
};

} // namespace kestrelune::test
