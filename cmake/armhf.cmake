# Cross build for the device: 32-bit ARM, hard float, fully static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(KOVANIX_DEVICE ON CACHE BOOL "device build" FORCE)
# The whole program is built by one compiler and linked statically, so the
# note that GCC 7.1 changed how some arguments are passed concerns nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
