# kestrelune_add_layer(<target>
#     FOLDERS <folder>...            folders under src/ whose sources make the layer
#     MAY_INCLUDE <folder>...        folders every source of the layer may include
#     SUBSYSTEM_PEERS "<folder>:<peer>,<peer>"...   further folders one folder of the layer may include
#     LINKS <target>...              the layer below and the libraries the layer uses
#     PRECOMPILE <header>...)        the precompiled header: only what the layer itself may include
function(kestrelune_add_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "FOLDERS;MAY_INCLUDE;SUBSYSTEM_PEERS;LINKS;PRECOMPILE")
    set(sources)
    foreach(folder IN LISTS layer_FOLDERS)
        file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
        list(APPEND sources ${folder_sources})
    endforeach()

    add_library(${target} STATIC ${sources})
    kestrelune_target_defaults(${target})
    kestrelune_autogen_tracks_sources(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${layer_LINKS})
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
    target_precompile_headers(${target} PRIVATE ${layer_PRECOMPILE})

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
