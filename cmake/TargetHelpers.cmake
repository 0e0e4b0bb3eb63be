# Our own code builds without warnings; third-party headers come in as system includes.
function(kestrelune_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Winvalid-pch)
endfunction()

# AUTOMOC's Ninja rule does not notice a source newly picked up by a glob; a file listing the
# sources, rewritten only when the list changes, makes it rerun then.
function(kestrelune_autogen_tracks_sources target)
    get_target_property(sources ${target} SOURCES)
    string(JOIN "\n" listing ${sources})
    set(listing_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    file(CONFIGURE OUTPUT ${listing_file} CONTENT "${listing}\n")
    set_property(TARGET ${target} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS ${listing_file})
endfunction()
