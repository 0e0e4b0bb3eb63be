# The fuzzer's build compiles the layers it links with its own instrumentation, so that coverage guides
# the inputs through the decoders and the sanitizers watch every line they run. Qt itself is not
# instrumented; vptr checks would trip over its type information. clang 14 cannot assemble the
# function-type checks of some of the platform layer's functions ("Cannot represent a difference across
# sections"), and calls through mistyped function pointers are no fault a decoder could make.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzzer needs clang and libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr,function
    -fno-sanitize-recover=undefined -O1 -g -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
