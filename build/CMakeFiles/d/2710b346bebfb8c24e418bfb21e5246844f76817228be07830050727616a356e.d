easymoto/EasyMoto_autogen/timestamp: \
  /work/main/easymoto/CMakeLists.txt \
  /work/main/easymoto/EasyMoto.cpp \
  /usr/bin/cmake
