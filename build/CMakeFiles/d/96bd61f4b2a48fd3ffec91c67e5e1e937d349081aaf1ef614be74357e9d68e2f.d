tests/phonelink/phonelink_tests_autogen/timestamp: \
  /work/main/tests/phonelink/CMakeLists.txt \
  /work/main/tests/phonelink/PhoneIdentityTest.cpp \
  /work/main/tests/phonelink/PhoneLinkTest.cpp \
  /usr/bin/cmake
