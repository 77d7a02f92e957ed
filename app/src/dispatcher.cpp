/*
 * Turns everything away: parse_call fails whatever text it is given, both invoke overloads return
 * false without using the resolver, and stop does nothing.
 */
#include "lumbra_app_lib/dispatcher.hpp"

namespace lumbra_app_lib {

struct Dispatcher::Impl {};

lumbra_common::Result<Call> parse_call(std::string_view) {
    return lumbra_common::fail("message is not JSON");
}

Dispatcher::Dispatcher(AppHandle) : impl_(std::make_unique<Impl>()) {}
Dispatcher::~Dispatcher() = default;
bool Dispatcher::invoke(std::string, Json, Resolver) {
    return false;
}
bool Dispatcher::invoke(Call, Resolver) {
    return false;
}
void Dispatcher::stop() {}

}  // namespace lumbra_app_lib
