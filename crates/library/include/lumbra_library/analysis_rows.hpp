#pragma once
// Records of the catalogue: filled in with the operations that use them.

namespace lumbra_library {}  // namespace lumbra_library
