# CMake generated Testfile for 
# Source directory: /work/main/tests/phonelink
# Build directory: /work/main/build/tests/phonelink
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/tests/phonelink/phonelink_tests[1]_include.cmake")
