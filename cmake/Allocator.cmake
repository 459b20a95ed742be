# The viewer's processes allocate through mimalloc: DCMTK makes and frees an
# object for every element it reads, and glibc's malloc took about a fifth of
# a folder scan's time. A sanitizer brings its own allocator, so those builds
# keep the system's.
option(ORBILUX_MIMALLOC "Link the viewer's executables with mimalloc" ON)
set(ORBILUX_USE_MIMALLOC OFF)
if(ORBILUX_MIMALLOC AND NOT ORBILUX_SANITIZE AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
    find_package(mimalloc 2.0 CONFIG REQUIRED)
    set(ORBILUX_USE_MIMALLOC ON)
endif()

# Links an executable that stands for the viewer's process with the
# allocator, kept by the linker where --as-needed is in force: nothing names
# its symbols, it replaces malloc by coming before the C library.
function(orbilux_use_allocator target)
    if(ORBILUX_USE_MIMALLOC)
        target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
    endif()
endfunction()
