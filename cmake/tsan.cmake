# LUMBRA_TSAN: a ThreadSanitizer build. scripts/test.sh builds only the real-time code's test
# binaries with it; libpulse is not instrumented, so the sound-server tests stay out.
option(LUMBRA_TSAN "Build with ThreadSanitizer" OFF)
if(LUMBRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # With the instrumentation GCC inlines differently and takes guarded reads of an empty
  # std::optional for uninitialised ones; the other builds keep the warning an error.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
