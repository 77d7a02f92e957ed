#pragma once
// The periods of the refresh thread and the catalogue poll. Tests shorten them.

#include <chrono>

namespace lumbra_app_lib {

struct RefreshPeriods {
    std::chrono::milliseconds analysis_throttle{1500};   // between "changed" during analysis
    std::chrono::milliseconds embedding_throttle{3000};  // between "changed" during embedding
    std::chrono::milliseconds lock_wait{4000};           // between looks at the analysis lock
    std::chrono::milliseconds poll{1500};                // between looks at the data version
    std::chrono::milliseconds watch_quiet{2000};         // of the music folder before a refresh
};

}  // namespace lumbra_app_lib
