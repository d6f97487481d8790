# Cross-builds jahrfix for 32-bit ARM (armhf: ARMv7, a Raspberry Pi 2,
# Zero 2 and later) with Debian's cross compiler (package
# g++-arm-linux-gnueabihf); the tests run the program under qemu-user
# (package qemu-user) on a Cortex-A7, Debian's armhf baseline.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7)
