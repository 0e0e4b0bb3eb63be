#pragma once

#include "support/TaskWaiting.h"

#include "foundation/APIError.h"

#include <QCoroTask>

#include <optional>

namespace kestrelune::test {

// The service's failure as the app's client reports it.
template <typename T> std::optional<APIError> apiFailure(QCoro::Task<T> task)
{
    return failureOf<APIError>(std::move(task));
}

} // namespace kestrelune::test
