tests/fake/easymoto_fake_autogen/timestamp: \
  /work/main/tests/fake/CMakeLists.txt \
  /work/main/tests/fake/FakeEasyMoto.cpp \
  /work/main/tests/fake/FakeEasyMoto.h \
  /usr/bin/cmake
