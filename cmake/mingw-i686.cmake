# mingw-i686.cmake -- cross-compiles the filter as a 32-bit Windows DLL with MinGW-w64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(qafilter_mingw_prefix i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${qafilter_mingw_prefix}-gcc-posix ${qafilter_mingw_prefix}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${qafilter_mingw_prefix}-g++-posix ${qafilter_mingw_prefix}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${qafilter_mingw_prefix}-windres)
find_program(QAFILTER_OBJDUMP NAMES ${qafilter_mingw_prefix}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${qafilter_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
