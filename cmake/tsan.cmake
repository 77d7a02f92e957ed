# LUMBRA_TSAN: a ThreadSanitizer build. scripts/test.sh builds only the real-time code's test
# binaries with it; libpulse is not instrumented, so the sound-server tests stay out.
option(LUMBRA_TSAN "Build with ThreadSanitizer" OFF)
if(LUMBRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
