/*
 * Brings up a libpulse context on a threaded main loop, turns its asynchronous answers into
 * blocking calls and tears both down. The caller holds the lock and sleeps in wait(); a state
 * callback on the loop's thread signals, and the caller then reads the state again.
 */
#include "pulse/connection.hpp"

namespace lumbra_audio {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;

namespace {

void on_context_state(pa_context*, void* self) {
    static_cast<PulseConnection*>(self)->signal();
}
void on_operation_state(pa_operation*, void* self) {
    static_cast<PulseConnection*>(self)->signal();
}

}  // namespace

Result<std::shared_ptr<PulseConnection>> PulseConnection::open(
    const std::optional<std::string>& server) {
    // Owned from the start, so each early return below runs the destructor, which copes with a
    // loop or context that is still null.
    std::shared_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return fail("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(c->loop_, "pulse");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "tavik");
    if (!c->context_) return fail("pa_context_new failed");
    pa_context_set_state_callback(c->context_, on_context_state, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0) return fail("pa_threaded_mainloop_start failed");

    // Held from connecting until the result is known, so no state change can slip in between
    // reading the state and waiting.
    Lock lock(*c);
    if (pa_context_connect(c->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        return fail(c->error("pa_context_connect"));
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c->context_);
        if (state == PA_CONTEXT_READY) return c;
        if (!PA_CONTEXT_IS_GOOD(state)) return fail(c->error("pa_context_connect"));
        c->wait();
    }
}

PulseConnection::~PulseConnection() {
    if (context_) {
        Lock lock(*this);
        // Cleared first, because disconnecting changes the state and would call back into an
        // object being destroyed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) {
        // Stopping joins the loop's thread, so the lock must already be released here.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::ready() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

Error PulseConnection::error(const std::string& call) const {
    return Error(call + ": " + pa_strerror(pa_context_errno(context_)));
}

Result<void> PulseConnection::await(pa_operation* operation, const std::string& call) {
    if (!operation) return fail(error(call));
    pa_operation_set_state_callback(operation, on_operation_state, this);
    pa_operation_state_t state;
    while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING && ready()) wait();
    // Still running means the connection was lost; cancelling keeps the callback from later
    // writing to the caller's data.
    if (state == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    if (state != PA_OPERATION_DONE) return fail(error(call));
    return {};
}

}  // namespace lumbra_audio
