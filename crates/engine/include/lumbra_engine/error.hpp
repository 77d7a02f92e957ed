#pragma once
// The engine's errors are the shared error value: a message plus its chain of causes.

#include "lumbra_common/error.hpp"

namespace lumbra_engine {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;

}  // namespace lumbra_engine
