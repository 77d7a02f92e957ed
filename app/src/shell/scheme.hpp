#pragma once
// Serves the page's files from the compiled-in resources on the app scheme, registered as secure
// and CORS-enabled so module scripts, fonts and local storage work as on a secure origin.
//
// Threading: main thread only.

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumbra_app_lib::shell {

void register_app_scheme(WebKitWebContext* context);

}  // namespace lumbra_app_lib::shell
