if(ES_SANITIZE)
  set(ES_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${ES_SAN_FLAGS})
  add_link_options(${ES_SAN_FLAGS})
  add_compile_definitions(ES_SANITIZED=1)
  # Programs link position-dependent: an instrumented program of this size otherwise spends half of
  # its start-up relocating itself, and the tests start the tools thousands of times.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(ES_FUZZ)
  add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
  add_compile_definitions(ES_SANITIZED=1 ES_FUZZING=1)
endif()
# ThreadSanitizer for the programs that run code on several threads; the pools stay the real ones
# (their locks and thread caches are what it watches).
if(ES_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ES_TSAN=1)
endif()
if(ES_INTERPOSE_MALLOC)
  add_compile_definitions(ES_INTERPOSE_MALLOC=1)
endif()
