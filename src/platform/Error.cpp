#include "platform/Error.h"

#include <mutex>
#include <string>

using namespace Qt::StringLiterals;

namespace kestrelune {

struct Error::WhatText {
    std::once_flag once;
    std::string text;
};

Error::Error()
    : m_what(std::make_shared<WhatText>())
{
}

const char *Error::what() const noexcept
{
    try {
        std::call_once(m_what->once, [this] { m_what->text = errorDescription().toStdString(); });
        return m_what->text.c_str();
    } catch (...) {
        // what() may not throw; only running out of memory gets here, with nowhere left to report it.
        return "The error could not be described.";
    }
}

QString describeError(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error)) {
        return own->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

QString describeError(const std::exception_ptr &error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return describeError(caught);
    } catch (...) {
        return u"Unknown error"_s;
    }
}

} // namespace kestrelune
