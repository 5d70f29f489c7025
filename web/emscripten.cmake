# Toolchain for the web preset: Debian's emscripten (or any emcc on PATH),
# through the CMake platform file that ships with it.
find_program(QAFILTER_EMCC emcc)
if(NOT QAFILTER_EMCC)
  message(FATAL_ERROR "emcc not found: install Debian's emscripten package")
endif()
get_filename_component(emcc_real "${QAFILTER_EMCC}" REALPATH)
get_filename_component(emscripten_root "${emcc_real}" DIRECTORY)
include("${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
