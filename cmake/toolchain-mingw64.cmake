# Cross-build for 64-bit Windows with MinGW-w64 from Linux.
#
# The compiler must use the POSIX thread model (the "-posix" variant on Debian): with GCC 12
# the win32 thread model has no std::thread or std::mutex. Everything is linked statically,
# so the .exe needs no MinGW runtime DLLs next to it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TANDREL_MINGW_PREFIX x86_64-w64-mingw32)
find_program(TANDREL_MINGW_CXX NAMES ${TANDREL_MINGW_PREFIX}-g++-posix ${TANDREL_MINGW_PREFIX}-g++
             REQUIRED)
find_program(TANDREL_MINGW_CC NAMES ${TANDREL_MINGW_PREFIX}-gcc-posix ${TANDREL_MINGW_PREFIX}-gcc)
find_program(TANDREL_MINGW_RC NAMES ${TANDREL_MINGW_PREFIX}-windres)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_CXX})
if(TANDREL_MINGW_CC)
    set(CMAKE_C_COMPILER ${TANDREL_MINGW_CC})
endif()
if(TANDREL_MINGW_RC)
    set(CMAKE_RC_COMPILER ${TANDREL_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TANDREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system we target.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# -O2 rather than CMake's -O3 for release: GCC 12 at -O3 reports false -Wrestrict overlaps
# inside std::string concatenation, which -Werror would turn into a failed build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for release builds")
