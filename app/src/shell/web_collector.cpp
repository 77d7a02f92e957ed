#include "shell/web_collector.hpp"

#include <cstdlib>

namespace lumbra_app_lib::shell {

void collect_web_garbage_early() {
    // The collector grows its heap by a factor that shrinks as the heap nears a share of the
    // machine's memory. Measured against all of it, a 50,000-track library's answers and the
    // page's derived lists were left as garbage by the hundred megabytes, and their pages stayed
    // resident: the web process grew by over half after a reload and a scroll, and by a sixth
    // more over 20 library reloads. Against 300 MB it stays within a percent over those reloads.
    (void)setenv("JSC_forceRAMSize", "300000000", 0);
}

}  // namespace lumbra_app_lib::shell
