/*
 * Answers requests on the app scheme from two sources. serve() looks at the path: under the answer
 * prefix it takes a stored answer by its ticket, otherwise it maps the path to a compiled-in
 * resource and its content type. Both end in respond() with status 200, or in fail_request() when
 * nothing is found. register_app_scheme() ties serve() to a web context together with the shared
 * answer store.
 */
#include "shell/scheme.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/assets.hpp"

namespace lumbra_app_lib::shell {

namespace {

void fail_request(WebKitURISchemeRequest* request, const char* path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// kept: whether the web process may keep a copy (not for an answer, read once by its ticket).
void respond(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type,
             bool kept = true) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    if (!kept) {
        // The response takes ownership of the headers, so they are not released here.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = uri_path ? uri_path : "";
    if (path.starts_with(AnswerStore::path_prefix)) {
        auto& answers = *static_cast<std::shared_ptr<AnswerStore>*>(data);
        auto text = answers->take(path.substr(AnswerStore::path_prefix.size()));
        if (!text) return fail_request(request, uri_path);
        // The GBytes points into this heap string instead of copying it, and its free function
        // deletes the string once the last reference goes, which may be after this function
        // returns.
        auto* owned = new std::string(std::move(*text));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            owned);
        respond(request, bytes, "application/json", false);
        g_bytes_unref(bytes);
        return;
    }
    const auto resource = resource_path_for(uri_path ? uri_path : "");
    const auto type = resource ? mime_type_for(*resource) : std::nullopt;
    // A path without a resource and a resource of unknown type fail alike, so no file is sent
    // without a content type.
    if (!resource || !type) return fail_request(request, uri_path ? uri_path : "");

    GBytes* bytes =
        g_resources_lookup_data(resource->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return fail_request(request, uri_path);

    const std::string content_type(*type);
    respond(request, bytes, content_type.c_str());
    g_bytes_unref(bytes);
}

}  // namespace

// The web context gets its own heap-allocated shared pointer as user data, which serve() casts
// back to the same type; the store therefore lives at least until the context drops the handler
// and the deleter runs.
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<AnswerStore> answers) {
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), serve, new std::shared_ptr<AnswerStore>(std::move(answers)),
        [](gpointer p) { delete static_cast<std::shared_ptr<AnswerStore>*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace lumbra_app_lib::shell
