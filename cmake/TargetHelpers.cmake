# Our own code builds without warnings; third-party headers come in as system includes.
function(kestrelune_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Winvalid-pch)
endfunction()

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
