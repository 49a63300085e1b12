phonelink/phonelink_autogen/timestamp: \
  /work/main/phonelink/CMakeLists.txt \
  /work/main/phonelink/PhoneIdentity.cpp \
  /work/main/phonelink/PhoneLink.cpp \
  /work/main/phonelink/PhoneLink.h \
  /usr/bin/cmake
