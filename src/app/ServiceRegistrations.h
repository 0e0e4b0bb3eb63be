#pragma once

#include "foundation/AppPaths.h"

namespace kestrelune {

class ServiceContainer;

// The composition root: registers every shared service under its fixed key, with its thread binding
// and lifetime. Nothing is built here; each service is built at its key's first resolution.
void registerServices(ServiceContainer &container, AppPaths paths = AppPaths::standard());

} // namespace kestrelune
