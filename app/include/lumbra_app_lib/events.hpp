#pragma once
// The way events reach the page. The window shell implements it.
//
// Threading: emit() may be called from any thread; each sending thread's order is kept. Sending is
// best-effort: a failure is ignored.

#include <string>

#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib {

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string event, Json payload) = 0;
};

}  // namespace lumbra_app_lib
