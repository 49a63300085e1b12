app/kestrion_autogen/timestamp: \
  /work/main/app/CMakeLists.txt \
  /work/main/app/kestrion.qrc \
  /work/main/app/main.cpp \
  /usr/bin/cmake
