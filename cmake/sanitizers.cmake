# KWZ_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer. Any
# report ends the process, so a test that trips one fails.
option(KWZ_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
# KWZ_SANITIZE_THREAD=ON builds everything with ThreadSanitizer instead, for the tests that call
# the plug-in from several threads at once; its test preset ends the process on the first report.
option(KWZ_SANITIZE_THREAD "Build with the thread sanitizer" OFF)
if(KWZ_SANITIZE AND KWZ_SANITIZE_THREAD)
  message(FATAL_ERROR "KWZ_SANITIZE and KWZ_SANITIZE_THREAD cannot be combined")
endif()
if(KWZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KWZ_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
