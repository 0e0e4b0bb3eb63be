# One executable per tests/ folder; every test class in it is its own CTest test, named
# "<folder>/<Class>", so `ctest -R APIClient` picks one class.
function(kestrelune_add_test_folder folder name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    if(NOT sources)
        return()
    endif()
    set(target test_${name})
    add_executable(${target} ${sources})
    kestrelune_warnings(${target})
    target_link_libraries(${target} PRIVATE kestrelune_test_support)
    target_precompile_headers(${target} REUSE_FROM kestrelune_test_support)
    target_compile_definitions(${target} PRIVATE
        KESTRELUNE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${folder}/data")

    set(classes)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} lines REGEX "^KESTRELUNE_TEST_CLASS\\(")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^KESTRELUNE_TEST_CLASS\\(([A-Za-z0-9_]+)\\).*" "\\1" class "${line}")
            list(APPEND classes ${class})
        endforeach()
    endforeach()
    foreach(class IN LISTS classes)
        add_test(NAME ${name}/${class} COMMAND ${target} ${class})
        set_tests_properties(${name}/${class} PROPERTIES TIMEOUT 300 LABELS ${name})
    endforeach()
endfunction()
