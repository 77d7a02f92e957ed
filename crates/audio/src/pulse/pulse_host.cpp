/*
 * Answers device queries and opens streams through one PulseAudio connection, which is made on
 * first use and replaced once it is no longer ready. Each public method first gets the connection.
 * Queries then hold the loop's lock while gather() collects results on the loop's thread and
 * await() waits for the end, whereas opening leaves the locking to the stream classes. Errors gain
 * a context naming the attempted action on their way out.
 */
#include "lumbra_audio/pulse_host.hpp"

#include "pulse/connection.hpp"
#include "pulse/streams.hpp"

namespace lumbra_audio {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;
using Lock = PulseConnection::Lock;

namespace {

// What one sink or source query gathers on the main loop's thread.
struct Gathered {
    PulseConnection* connection = nullptr;
    std::vector<Device> devices;
    // Filled in step with devices: configs[i] belongs to devices[i].
    std::vector<StreamConfig> configs;
    std::optional<int> error;  // libpulse's code when the query itself was refused
};

// libpulse calls this once per entry with eol 0 and once more with a positive eol at the end, or
// with a negative one on failure. Sink and source infos share the field names used here, so one
// template serves both.
template <class Info>
void gather(pa_context* context, const Info* info, int eol, void* p) {
    auto* g = static_cast<Gathered*>(p);
    if (eol < 0) {
        g->error = pa_context_errno(context);
    } else if (eol == 0 && info) {
        // Copied into strings because libpulse keeps the info only for the length of the callback.
        g->devices.push_back({info->name, info->description
                                              ? std::optional<std::string>(info->description)
                                              : std::nullopt});
        g->configs.push_back({info->sample_spec.channels, info->sample_spec.rate,
                              format_of(info->sample_spec.format), std::nullopt});
    }
    // Signals on each call; await() checks the operation's state after waking, so extra signals do
    // no harm.
    g->connection->signal();
}

// Runs one query under the loop's lock; an error names the libpulse call.
template <class Start>
Result<void> query(PulseConnection& c, Gathered& g, const std::string& call, Start start) {
    g.connection = &c;
    if (auto done = c.await(start(), call); !done) return done;
    // A refused query still finishes as an operation, so await() succeeds and only the code stored
    // by gather() shows the refusal.
    if (g.error) return fail(Error(call + ": " + pa_strerror(*g.error)));
    return {};
}

// Call with the loop's lock held. An unknown name comes back as an error from the server, which
// default_device() tells apart from other failures.
Result<Gathered> device_info(PulseConnection& c, const std::string& id, Direction direction) {
    Gathered g;
    const bool output = direction == Direction::Output;
    const std::string call =
        output ? "pa_context_get_sink_info_by_name" : "pa_context_get_source_info_by_name";
    // Capturing g by reference works because query() returns only once the operation is finished
    // or cancelled, so the callback does not outlive g.
    auto done = query(c, g, call, [&] {
        return output ? pa_context_get_sink_info_by_name(c.context(), id.c_str(),
                                                         gather<pa_sink_info>, &g)
                      : pa_context_get_source_info_by_name(c.context(), id.c_str(),
                                                           gather<pa_source_info>, &g);
    });
    if (!done) return fail(done.error());
    return g;
}

const char* what(Direction direction) {
    return direction == Direction::Output ? "output" : "input";
}

}  // namespace

// Only stores the server name; nothing connects until a method needs the connection.
PulseHost::PulseHost(std::optional<std::string> server) : server_(std::move(server)) {}
PulseHost::~PulseHost() = default;

// mutex_ stays held through the whole check and reconnect, so simultaneous callers end up sharing
// one new connection and do not each open their own.
Result<std::shared_ptr<PulseConnection>> PulseHost::connection() {
    std::lock_guard guard(mutex_);
    if (connection_) {
        bool ready = false;
        {
            // The inner scope gives up the loop's lock before reset(), which may drop the last
            // share and so destroy the very loop that the lock belongs to.
            Lock lock(*connection_);
            ready = connection_->ready();
        }
        if (ready) return connection_;
        // The server went away; streams still on the old connection keep it until they go.
        connection_.reset();
    }
    auto made = PulseConnection::open(server_);
    // connection_ is empty at this point, so after a failure the next call simply tries again.
    if (!made) return fail(made.error());
    connection_ = *made;
    return connection_;
}

Result<std::vector<Device>> PulseHost::devices(Direction direction) {
    const std::string context = std::string("list ") + what(direction) + " devices";
    auto c = connection();
    if (!c) return fail(c.error().context(context));
    Lock lock(**c);
    Gathered g;
    const bool output = direction == Direction::Output;
    auto done = query(
        **c, g, output ? "pa_context_get_sink_info_list" : "pa_context_get_source_info_list", [&] {
            return output ? pa_context_get_sink_info_list((*c)->context(), gather<pa_sink_info>, &g)
                          : pa_context_get_source_info_list((*c)->context(), gather<pa_source_info>,
                                                            &g);
        });
    if (!done) return fail(done.error().context(context));
    return std::move(g.devices);
}

// Takes two queries: the server's info gives the default's name, then a lookup by that name gives
// the device.
Result<std::optional<Device>> PulseHost::default_device(Direction direction) {
    const std::string context = std::string("read the default ") + what(direction) + " device";
    auto c = connection();
    if (!c) return fail(c.error().context(context));
    Lock lock(**c);

    // Gathers the answer on the loop's thread; the names are copied because the server info does
    // not outlive its callback.
    struct Names {
        PulseConnection* connection;
        std::string sink, source;
    } names{c->get(), {}, {}};
    auto done = (*c)->await(
        pa_context_get_server_info((*c)->context(),
                                   [](pa_context*, const pa_server_info* info, void* p) {
                                       // The lambda captures nothing, so that it converts to the C
                                       // callback type; its data comes in through p.
                                       auto* n = static_cast<Names*>(p);
                                       if (info && info->default_sink_name)
                                           n->sink = info->default_sink_name;
                                       if (info && info->default_source_name)
                                           n->source = info->default_source_name;
                                       n->connection->signal();
                                   },
                                   &names),
        "pa_context_get_server_info");
    if (!done) return fail(done.error().context(context));
    const std::string& id = direction == Direction::Output ? names.sink : names.source;
    // The server named no default, which is a normal answer and not an error.
    if (id.empty()) return std::nullopt;

    auto info = device_info(**c, id, direction);
    if (!info) {
        // A default that names no existing device means there is none.
        if (pa_context_errno((*c)->context()) == PA_ERR_NOENTITY ||
            info.error().message().ends_with(pa_strerror(PA_ERR_NOENTITY)))
            return std::nullopt;
        return fail(info.error().context(context));
    }
    if (info->devices.empty()) return std::nullopt;
    return info->devices.front();
}

Result<StreamConfig> PulseHost::default_config(const Device& device, Direction direction) {
    const std::string context = "read the configuration of " + device.id;
    auto c = connection();
    if (!c) return fail(c.error().context(context));
    Lock lock(**c);
    auto info = device_info(**c, device.id, direction);
    if (!info) return fail(info.error().context(context));
    if (info->configs.empty()) return fail(Error(context + ": no such device"));
    return info->configs.front();
}

Result<std::unique_ptr<OutputStream>> PulseHost::open_output(const Device& device,
                                                             const StreamConfig& config,
                                                             std::uint32_t buffer_frames,
                                                             PullCallback pull,
                                                             ErrorCallback on_error) {
    const std::string context = "open output on " + device.id;
    auto c = connection();
    if (!c) return fail(c.error().context(context));
    // The loop's lock is not held here, because the stream's open takes it itself. The stream
    // keeps its own share of the connection.
    auto stream = PulseOutputStream::open(*c, device.id, config, buffer_frames, std::move(pull),
                                          std::move(on_error));
    if (!stream) return fail(stream.error().context(context));
    return stream;
}

// Tries the default sink's own layout first, then stereo at two common rates, and returns the
// first stream that opens. With a 6-channel sink at 96000 Hz the order is 6 at 96000, 2 at 48000,
// 2 at 44100.
Result<std::unique_ptr<OutputStream>> PulseHost::open_default_output(PullCallback pull,
                                                                     ErrorCallback on_error) {
    const std::string context = "open the default output";
    auto device = default_device(Direction::Output);
    if (!device) return fail(device.error().context(context));
    std::vector<StreamConfig> tries;
    if (*device) {
        auto config = default_config(**device, Direction::Output);
        // A configuration that cannot be read is not fatal, since the fixed entries below are
        // still tried.
        if (config) tries.push_back(*config);
    }
    tries.push_back({2, 48000, SampleFormat::F32, std::nullopt});
    tries.push_back({2, 44100, SampleFormat::F32, std::nullopt});

    auto c = connection();
    if (!c) return fail(c.error().context(context));
    std::optional<Error> last;
    for (const StreamConfig& config : tries) {
        // The callbacks are copied and not moved, because a failed attempt must leave them for the
        // next one. With no known default, the empty sink name lets the server choose.
        auto stream =
            PulseOutputStream::open(*c, *device ? std::optional((*device)->id) : std::nullopt,
                                    config, 1024, pull, on_error);
        if (stream) return stream;
        last = stream.error();
    }
    // `last` is set here: the list has at least two entries, and each failed attempt stores its
    // error.
    return fail(last->context(context));
}

Result<std::unique_ptr<InputStream>> PulseHost::open_input(const Device& device,
                                                           const StreamConfig& config,
                                                           DataCallback on_data,
                                                           ErrorCallback on_error) {
    const std::string context = "open input on " + device.id;
    auto c = connection();
    if (!c) return fail(c.error().context(context));
    auto stream =
        PulseInputStream::open(*c, device.id, config, std::move(on_data), std::move(on_error));
    if (!stream) return fail(stream.error().context(context));
    return stream;
}

// Created on the first call, which the language makes safe across threads, and shared by later
// callers.
std::shared_ptr<Host> default_host() {
    static const std::shared_ptr<Host> host = std::make_shared<PulseHost>();
    return host;
}

// A separate PulseHost from default_host(), so recording runs on its own connection, with its own
// loop thread and lock.
std::shared_ptr<Host> recording_host() {
    static const std::shared_ptr<Host> host = std::make_shared<PulseHost>();
    return host;
}

}  // namespace lumbra_audio
