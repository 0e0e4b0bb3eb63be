# Our own code builds without warnings; third-party headers come in as system includes.
function(kestrelune_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Winvalid-pch)
endfunction()
