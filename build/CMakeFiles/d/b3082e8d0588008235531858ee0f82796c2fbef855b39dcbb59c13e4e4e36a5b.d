ui/ui_autogen/timestamp: \
  /work/main/ui/CMakeLists.txt \
  /work/main/ui/Commands.cpp \
  /work/main/ui/Commands.h \
  /work/main/ui/Runtime.cpp \
  /work/main/ui/Runtime.h \
  /work/main/ui/Unit1.cpp \
  /work/main/ui/Unit1.h \
  /work/main/ui/Unit2.cpp \
  /work/main/ui/Unit2.h \
  /work/main/ui/Unit1.ui \
  /work/main/ui/Unit2.ui \
  /usr/bin/cmake
