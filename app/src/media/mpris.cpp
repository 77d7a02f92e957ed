/*
 * Serves a media player on the session bus through GDBus and turns the calls made to it into
 * MediaEvents. connect opens a connection, registers both interfaces, asks for the bus name and
 * then starts a thread that runs the main loop, where calls, property reads and later name answers
 * are handled. set_metadata and set_playback store the state under the mutex and then signal the
 * change; property reads take it under the same lock. Events leave through the handler on the loop
 * thread, and destruction joins that thread before freeing what it uses.
 */
#include "lumbra_app_lib/mpris.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <limits>
#include <mutex>
#include <thread>

namespace lumbra_app_lib {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kBusName = "org.mpris.MediaPlayer2.tavik";
// The track id of "nothing shown", which MPRIS reserves.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// The order of the two interfaces matters: connect registers them by index, the root one as 0 and
// the player as 1.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Microseconds as MPRIS counts them; the magnitude of any int64, −2^63 included.
MediaSpan span_of_micros(std::uint64_t micros) {
    // Splits into whole seconds and nanoseconds: 1,500,000 gives 1 second and 500,000,000
    // nanoseconds. The remainder is below a million, so the product fits 32 bits.
    return MediaSpan{micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000) * 1000};
}
std::uint64_t magnitude(std::int64_t value) {
    // Negates in unsigned arithmetic, because -2^63 has no positive int64 counterpart; here it
    // becomes 2^63.
    return value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

// Seconds to microseconds, raised to 0 and capped at the largest int64.
std::int64_t micros_of(double seconds) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(seconds > 0)) return 0;
    const double micros = seconds * 1e6;
    // Compared while still a double, since converting a value beyond int64 is undefined. The limit
    // lies a little below 2^63, about 9.223e18.
    if (micros >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(micros);
}

}  // namespace

// The address in the environment wins when it is set and not empty. Otherwise the socket named bus
// in the runtime directory is used, if it is there; with neither, the result is empty.
std::optional<std::string> session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const auto socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        // The overload with an error code makes a missing or unreadable path count as no socket
        // instead of throwing.
        if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

// Everything GDBus and the loop thread point at. Its address is handed to both as a raw pointer,
// so it must stay in place until the destructor has ended them.
struct MprisControls::Impl {
    // Set before the thread starts and not changed afterwards, so it is read without the lock.
    MediaHandler handler;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint root_object = 0;
    guint player_object = 0;
    // Made with the object, so the destructor can cancel and release it even when connect failed
    // early.
    GCancellable* cancel = g_cancellable_new();
    std::jthread thread;

    // The leaf lock: nothing is called while it is held.
    mutable std::mutex mutex;
    std::optional<NowPlaying> now;
    std::uint64_t item = 0;  // counts metadata updates: the track id of what is shown
    // Empty until the first set_playback, which reads as "Stopped".
    std::optional<bool> playing;
    // The position in seconds at the moment elapsed_at, not the current one; position_locked adds
    // the time since.
    double elapsed = 0;
    std::chrono::steady_clock::time_point elapsed_at;
    // Kept because the bus answers with a bare code that does not repeat the name.
    std::string requested;            // the bus name asked for last
    std::optional<std::string> name;  // the bus name granted

    // Also cleans up after a connect that failed halfway, so each handle is tested before use. It
    // joins the loop thread and therefore must not run on it, for instance from inside the
    // handler.
    ~Impl() {
        if (thread.joinable()) {
            // Quit from inside the loop: a quit made before the thread entered it would be lost.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer running) {
                    g_main_loop_quit(static_cast<GMainLoop*>(running));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach(quit, context);
            g_source_unref(quit);
            thread.join();
        }
        // The loop has ended: nothing else runs in the context now. A name request still on its
        // way ends with the connection; its answer is taken here, while this object exists.
        g_cancellable_cancel(cancel);
        // An id of 0 means that the object was never registered.
        if (root_object) g_dbus_connection_unregister_object(bus, root_object);
        if (player_object) g_dbus_connection_unregister_object(bus, player_object);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context) {
            g_main_context_push_thread_default(context);
            // Dispatches what is ready without blocking; FALSE makes the iteration return at once
            // when nothing is left.
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_pop_thread_default(context);
        }
        g_object_unref(cancel);
        if (node) g_dbus_node_info_unref(node);
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    // The caller holds the mutex, as for the other methods ending in _locked. With the counter at
    // 3 the id ends in item/3, and the next update changes it even if the same title is shown
    // again.
    std::string track_id_locked() const {
        return now ? "/local/lumbra/app/item/" + std::to_string(item) : kNoTrack;
    }

    // Builds a dictionary from the current item, or an empty one when there is none. The result is
    // a floating reference, which whoever receives it takes over.
    GVariant* metadata_locked() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (now) {
            const auto id = track_id_locked();
            g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                                  g_variant_new_object_path(id.c_str()));
            g_variant_builder_add(&builder, "{sv}", "xesam:title",
                                  g_variant_new_string(valid(now->title).c_str()));
            const auto artist = valid(now->artist);
            // The array only borrows the text, so artist has to be a named string that lives until
            // the variant has copied it.
            const gchar* artists[] = {artist.c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist",
                                  g_variant_new_strv(artists, -1));
            g_variant_builder_add(&builder, "{sv}", "xesam:album",
                                  g_variant_new_string(valid(now->album).c_str()));
            // An unknown duration leaves the length out rather than reporting 0.
            if (now->duration) {
                g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                      g_variant_new_int64(micros_of(*now->duration)));
            }
        }
        return g_variant_builder_end(&builder);
    }

    // D-Bus strings must be UTF-8; the catalogue's are, this keeps a stray byte from failing.
    static std::string valid(const std::string& text) {
        // Takes the length explicitly and returns a new string, with invalid bytes replaced, that
        // has to be freed here.
        gchar* made = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
        std::string out(made);
        g_free(made);
        return out;
    }

    const char* status_locked() const {
        if (!playing) return "Stopped";
        return *playing ? "Playing" : "Paused";
    }

    // While playing, the position is computed on demand instead of being updated: 30 seconds
    // reported 2.5 seconds ago reads as 32,500,000 microseconds. The steady clock keeps a change
    // of the system time from moving it. When paused, the stored value is returned as it is.
    std::int64_t position_locked() const {
        double seconds = elapsed;
        if (playing && *playing) {
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - elapsed_at)
                           .count();
        }
        return micros_of(seconds);
    }

    // Tells every listener on the bus that one player property has a new value. Takes over the
    // floating value, and is called without the mutex. A signal that can't be sent is dropped
    // silently.
    void changed(const char* property, GVariant* value) {
        GVariantBuilder changes;
        g_variant_builder_init(&changes, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changes, "{sv}", property, value);
        // The null destination makes it a broadcast, and the last null in the tuple is an empty
        // list of invalidated properties.
        g_dbus_connection_emit_signal(
            bus, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", kPlayerInterface, &changes, nullptr), nullptr);
    }

    // Call it without the mutex: a handler that came back through set_playback or bus_name would
    // otherwise wait for a lock its own thread holds.
    void call(const MediaEvent& event) const {
        if (handler) handler(event);
    }

    // Asks for `wanted` without queueing; when another instance holds the name, MPRIS lets a
    // second one add its process id.
    void own(std::string wanted) {
        {
            std::lock_guard hold(mutex);
            requested = wanted;
        }
        // The answer arrives in the context that is thread-default here, so callers must have
        // pushed the loop's context: connect does so for the first request, the loop thread for
        // the retry. It carries a raw pointer to this object, which is why the destructor cancels
        // the request and drains the context.
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", wanted.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, on_requested, this);
    }
    static void on_requested(GObject* source, GAsyncResult* result, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // Stays 0 when the request failed or was cancelled; that matches neither branch below, so
        // no name is recorded and nothing is retried.
        guint32 code = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &code);
            g_variant_unref(reply);
        }
        std::string retry;
        {
            std::lock_guard hold(impl->mutex);
            // Both codes mean that this connection owns the name, so only now does bus_name report
            // it.
            if (code == 1 || code == 4) {  // the primary owner now, or already
                impl->name = impl->requested;
            } else if (code == 3 && impl->requested == kBusName) {  // held by another
                retry = std::string(kBusName) + ".instance" + std::to_string(::getpid());
            }
        }
        // Done after the lock is released, because own takes the same mutex.
        if (!retry.empty()) impl->own(std::move(retry));
    }

    // Runs on the loop thread and calls the handler directly, so a slow handler holds up later
    // calls and property reads. GDBus has already checked the arguments against the introspection
    // data, which lets the formats below be fixed.
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view name(method);
        if (g_strcmp0(interface, kRootInterface) == 0) {
            if (name == "Raise") impl->call(media_event::Raise{});
            if (name == "Quit") impl->call(media_event::Quit{});
        } else if (name == "PlayPause") {
            impl->call(media_event::Toggle{});
        } else if (name == "Play") {
            impl->call(media_event::Play{});
        } else if (name == "Pause") {
            impl->call(media_event::Pause{});
        } else if (name == "Stop") {
            impl->call(media_event::Stop{});
        } else if (name == "Next") {
            impl->call(media_event::Next{});
        } else if (name == "Previous") {
            impl->call(media_event::Previous{});
        } else if (name == "Seek") {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            // The sign becomes the direction and the rest the span: -5,000,000 is 5 seconds
            // backward.
            impl->call(
                media_event::SeekBy{offset < 0 ? SeekDirection::backward : SeekDirection::forward,
                                    span_of_micros(magnitude(offset))});
        } else if (name == "SetPosition") {
            const gchar* track = nullptr;
            gint64 position = 0;
            // The & borrows the string from parameters, so track needs no freeing and is valid
            // only as long as they are.
            g_variant_get(parameters, "(&ox)", &track, &position);
            bool current = false;
            {
                // The lock covers just the comparison with the shown item and is gone before the
                // handler is called.
                std::lock_guard hold(impl->mutex);
                current = impl->now && impl->track_id_locked() == track;
            }
            // A stale track id or a negative position is ignored, as MPRIS asks.
            if (current && position >= 0) {
                impl->call(media_event::SetPosition{span_of_micros(magnitude(position))});
            }
        } else if (name == "OpenUri") {
            const gchar* uri = nullptr;
            g_variant_get(parameters, "(&s)", &uri);
            impl->call(media_event::OpenUri{uri});
        }
        // Every call gets an empty reply, including a SetPosition that was ignored, so the caller
        // is not left waiting for one.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Answers from constants where it can and takes the lock only for the three properties that
    // follow the player's state. GDBus takes over the returned variant; a null return must come
    // with error set.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*,
                                  const gchar* interface, const gchar* property, GError** error,
                                  gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view name(property);
        if (g_strcmp0(interface, kRootInterface) == 0) {
            if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") {
                return g_variant_new_boolean(FALSE);
            }
            if (name == "Identity") return g_variant_new_string("tavik");
            if (name == "DesktopEntry") return g_variant_new_string("local.lumbra.app");
            if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") {
                return g_variant_new_strv(nullptr, 0);
            }
        } else {
            if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" ||
                name == "CanPause" || name == "CanSeek" || name == "CanControl") {
                // These are fixed, whether or not an item is shown.
                return g_variant_new_boolean(TRUE);
            }
            if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" ||
                name == "Volume") {
                return g_variant_new_double(1.0);
            }
            std::lock_guard hold(impl->mutex);
            if (name == "PlaybackStatus") return g_variant_new_string(impl->status_locked());
            if (name == "Metadata") return impl->metadata_locked();
            if (name == "Position") return g_variant_new_int64(impl->position_locked());
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // The rate stays 1 and a volume is not ours to set: writes are taken and change nothing.
    static gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GVariant* value, GError**, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (g_strcmp0(property, "Volume") == 0 &&
            g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            // The handler still hears of the volume, but a later read returns 1.0 again.
            impl->call(media_event::SetVolume{g_variant_get_double(value)});
        }
        return TRUE;
    }
};

MprisControls::MprisControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MprisControls::~MprisControls() = default;

// Returns a serving object, or an error naming the step that failed. On failure the unique_ptr
// destroys the half-built Impl, which undoes whatever had been set up. A missing bus name is not a
// failure, since its answer comes later.
lumbra_common::Result<std::unique_ptr<MprisControls>> MprisControls::connect(
    const std::string& address, MediaHandler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    GError* error = nullptr;
    // Opens a connection of its own rather than the shared one, so the destructor can close it
    // without cutting off other users in the process. The flags make it authenticate as a client
    // and register with the bus. This blocks until it is done.
    impl->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!impl->bus) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return lumbra_common::fail(
            lumbra_common::Error("connect to the session bus", lumbra_common::Error(message)));
    }
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);

    // Calls and name callbacks are served in the context current while they are set up.
    g_main_context_push_thread_default(impl->context);
    const GDBusInterfaceVTable vtable{
        Impl::method_call, Impl::get_property, Impl::set_property, {}};
    impl->root_object = g_dbus_connection_register_object(
        impl->bus, kObjectPath, impl->node->interfaces[0], &vtable, impl.get(), nullptr, &error);
    // The second object is tried only after the first succeeded, so error is still null when
    // passed again and keeps the first failure's message.
    if (impl->root_object) {
        impl->player_object =
            g_dbus_connection_register_object(impl->bus, kObjectPath, impl->node->interfaces[1],
                                              &vtable, impl.get(), nullptr, &error);
    }
    // The name is requested last: a client that sees it appear finds both objects already there.
    if (impl->player_object) impl->own(kBusName);
    g_main_context_pop_thread_default(impl->context);
    if (!impl->player_object) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return lumbra_common::fail(
            lumbra_common::Error("serve the media player object", lumbra_common::Error(message)));
    }

    // Holds connect back until the new thread has made the context its default. The latch lives on
    // this stack, so the thread must not touch it after counting down.
    std::latch running(1);
    impl->thread = std::jthread([raw = impl.get(), &running] {
        // Needed for the retry in on_requested, whose answer has to come back to this loop.
        g_main_context_push_thread_default(raw->context);
        running.count_down();
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    running.wait();
    // Moving the pointer leaves the Impl where it is, so the addresses given to GDBus and the
    // thread stay valid.
    return std::unique_ptr<MprisControls>(new MprisControls(std::move(impl)));
}

// Replaces the shown item and gives it a new track id, so a SetPosition still carrying the
// previous id is ignored.
void MprisControls::set_metadata(const NowPlaying& now) {
    GVariant* metadata = nullptr;
    {
        std::lock_guard hold(impl_->mutex);
        impl_->now = now;
        ++impl_->item;
        // Built under the lock so that it matches this update, then sent after the lock is
        // released.
        metadata = impl_->metadata_locked();
    }
    impl_->changed("Metadata", metadata);
}

// Sets the base from which position_locked counts on, so it has to be called again after a seek as
// well as on play and pause.
void MprisControls::set_playback(bool playing, double elapsed) {
    {
        std::lock_guard hold(impl_->mutex);
        impl_->playing = playing;
        // NaN, infinite and negative positions all become 0.
        impl_->elapsed = std::isfinite(elapsed) && elapsed > 0 ? elapsed : 0;
        impl_->elapsed_at = std::chrono::steady_clock::now();
    }
    // Sent on each call, even when the status is the same as before. It uses the argument, so no
    // lock is needed.
    impl_->changed("PlaybackStatus", g_variant_new_string(playing ? "Playing" : "Paused"));
}

// Empty until the bus has granted a name, and for good if it refuses. Returns a copy, because the
// loop thread may set the name at any time.
std::optional<std::string> MprisControls::bus_name() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->name;
}

}  // namespace lumbra_app_lib
