# kestrelune_add_layer(<target>
#     FOLDERS <folder>...            folders under src/ whose sources make the layer
#     MAY_INCLUDE <folder>...        folders every source of the layer may include
#     SUBSYSTEM_PEERS "<folder>:<peer>,<peer>"...   further folders one folder of the layer may include
#     LINKS <target>...              the layer below and the libraries the layer uses
#     PRECOMPILE <header>...         the precompiled header: only what the layer itself may include
#     EXCLUDE <source>...            sources under the folders that belong to a program of their own
#     [UNITY])                       compiles the sources in batches (file-local names must not clash)
function(kestrelune_add_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 layer "UNITY" "" "FOLDERS;MAY_INCLUDE;SUBSYSTEM_PEERS;LINKS;PRECOMPILE;EXCLUDE")
    set(sources)
    foreach(folder IN LISTS layer_FOLDERS)
        file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
        list(APPEND sources ${folder_sources})
    endforeach()
    list(TRANSFORM layer_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    if(layer_EXCLUDE)
        list(REMOVE_ITEM sources ${layer_EXCLUDE})
    endif()

    add_library(${target} STATIC ${sources})
    kestrelune_target_defaults(${target})
    kestrelune_autogen_tracks_sources(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${layer_LINKS})
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
    target_precompile_headers(${target} PRIVATE ${layer_PRECOMPILE})
    if(layer_UNITY AND KESTRELUNE_BATCH_COMPILE)
        kestrelune_unity_build(${target} "${sources}")
    endif()

    # Written only when it changes, so an unchanged layer is not checked again.
    set(rules_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include_rules.cmake)
    string(JOIN "\n" rules
        "set(sources [==[${sources}]==])"
        "set(may_include [==[${layer_MAY_INCLUDE}]==])"
        "set(subsystem_peers [==[${layer_SUBSYSTEM_PEERS}]==])"
        "set(source_root [==[${CMAKE_CURRENT_SOURCE_DIR}]==])"
        "set(layer [==[${target}]==])")
    file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}\n")
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DRULES=${rules_file} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
        DEPENDS ${sources} ${rules_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
        COMMENT "Checking the includes of ${target}"
        VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)
endfunction()

# Batches of sources compile as one unit each, which saves parsing the same headers and instantiating
# the same templates once per file. The batch files include their sources by paths relative to src/,
# so they read the same in every clone and the compiler cache serves a fresh clone from a developer's
# build. A file that includes the X11 headers compiles on its own: Xlib's macros (None, Status, Bool)
# would rename what the files after it in a batch declare. gcc takes the batched files for headers
# and would warn on every type of theirs that uses a file-local one.
function(kestrelune_unity_build target sources)
    set(batch_size 16)
    set(batch_folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
    set(batched)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$")
            file(STRINGS ${source} x11_includes REGEX "^#include [<\"](X11/|xcb/|platform/x11/XDisplay\\.h)")
            if(NOT x11_includes)
                list(APPEND batched ${source})
            endif()
        endif()
    endforeach()
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)

    list(LENGTH batched count)
    set(batch_files)
    set(index 0)
    while(index LESS count)
        math(EXPR batch "${index} / ${batch_size}")
        list(SUBLIST batched ${index} ${batch_size} members)
        set(content "// Generated: one compile of the sources below.\n")
        foreach(member IN LISTS members)
            file(RELATIVE_PATH included ${CMAKE_CURRENT_SOURCE_DIR} ${member})
            string(APPEND content "#include \"${included}\"\n")
        endforeach()
        set(batch_file ${batch_folder}/batch_${batch}.cpp)
        file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}")
        list(APPEND batch_files ${batch_file})
        math(EXPR index "${index} + ${batch_size}")
    endwhile()
    target_sources(${target} PRIVATE ${batch_files})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
