# KWZ_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer. Any
# report ends the process, so a test that trips one fails.
option(KWZ_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
if(KWZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
