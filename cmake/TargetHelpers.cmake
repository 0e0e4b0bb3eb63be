# What every target of ours gets. Our own code builds without warnings; third-party headers come in
# as system includes. moc runs through a wrapper that leaves out the compiler's own include folders.
function(kestrelune_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Winvalid-pch)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${KESTRELUNE_MOC})
endfunction()

get_target_property(moc Qt6::moc IMPORTED_LOCATION)
list(TRANSFORM CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES PREPEND "-I'" OUTPUT_VARIABLE implicit_cases)
list(TRANSFORM implicit_cases APPEND "'")
string(JOIN " | " implicit_cases ${implicit_cases})
set(KESTRELUNE_MOC ${PROJECT_BINARY_DIR}/moc-own-includes)
configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-own-includes.in ${KESTRELUNE_MOC} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# AUTOMOC's Ninja rule does not notice a source newly picked up by a glob. When the list of a
# target's sources changes, its stamp is removed so moc runs again.
function(kestrelune_autogen_tracks_sources target)
    get_target_property(sources ${target} SOURCES)
    string(JOIN "\n" listing ${sources})
    set(listing_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    set(previous "")
    if(EXISTS ${listing_file})
        file(READ ${listing_file} previous)
    endif()
    if(NOT previous STREQUAL listing)
        file(WRITE ${listing_file} "${listing}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()
