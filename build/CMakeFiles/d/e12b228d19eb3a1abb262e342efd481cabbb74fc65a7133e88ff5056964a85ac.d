tests/fake/EasyMotoFake_autogen/timestamp: \
  /work/main/tests/fake/CMakeLists.txt \
  /work/main/tests/fake/FakeEasyMoto.cpp \
  /work/main/tests/fake/FakeEasyMoto.h \
  /work/main/tests/fake/PreloadScript.cpp \
  /usr/bin/cmake
