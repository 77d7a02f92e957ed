#pragma once
// Serves the page's files from the compiled-in resources on the app scheme, registered as secure
// and CORS-enabled so module scripts, fonts and local storage work as on a secure origin.
//
// Threading: main thread only.

#include <memory>

#include "shell/answer_store.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumbra_app_lib::shell {

// Also serves each answer waiting in `answers` once, under its ticket.
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<AnswerStore> answers);

}  // namespace lumbra_app_lib::shell
