# One executable per tests/ folder (a subfolder such as ui/accounts is a folder of its own); every
# test class in it is its own CTest test, named "<name>/<Class>", so `ctest -R APIClient` picks one class.
# A folder compiles in batches like the layers, so its files' file-local names must not clash: a
# helper two of them need goes in a header of the folder or of support/.
function(kestrelune_add_test_folder folder name)
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    if(NOT sources)
        return()
    endif()
    set(target test_${name})
    add_executable(${target} ${sources})
    kestrelune_target_defaults(${target})
    kestrelune_autogen_tracks_sources(${target})
    target_link_libraries(${target} PRIVATE kestrelune_test_support)
    target_precompile_headers(${target} REUSE_FROM kestrelune_test_support)
    if(KESTRELUNE_BATCH_COMPILE)
        kestrelune_unity_build(${target} "${sources}")
    endif()

    set(classes)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} lines REGEX "^KESTRELUNE_TEST_CLASS(_ON_OWN_DISPLAY|_ON_OWN_DESKTOP|_ON_TWO_SCREENS)?\\(")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^KESTRELUNE_TEST_CLASS(_ON_OWN_DISPLAY|_ON_OWN_DESKTOP|_ON_TWO_SCREENS)?\\(([A-Za-z0-9_]+)\\).*" "\\2" class "${line}")
            list(APPEND classes ${class})
        endforeach()
    endforeach()
    foreach(class IN LISTS classes)
        add_test(NAME ${name}/${class} COMMAND ${target} ${class})
        # The data folder comes through the environment: a path compiled in would make every clone's
        # test objects differ and miss the shared compiler cache.
        set_tests_properties(${name}/${class} PROPERTIES TIMEOUT 300 LABELS ${name}
            ENVIRONMENT "KESTRELUNE_TEST_DATA_DIR=${CMAKE_CURRENT_SOURCE_DIR}/${folder}/data")
    endforeach()
endfunction()
