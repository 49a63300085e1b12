# Additional clean files
cmake_minimum_required(VERSION 3.16)

if("${CONFIG}" STREQUAL "" OR "${CONFIG}" STREQUAL "RelWithDebInfo")
  file(REMOVE_RECURSE
  "app/CMakeFiles/kestrion_autogen.dir/AutogenUsed.txt"
  "app/CMakeFiles/kestrion_autogen.dir/ParseCache.txt"
  "app/kestrion_autogen"
  "easymoto/CMakeFiles/EasyMoto_autogen.dir/AutogenUsed.txt"
  "easymoto/CMakeFiles/EasyMoto_autogen.dir/ParseCache.txt"
  "easymoto/EasyMoto_autogen"
  "phonelink/CMakeFiles/phonelink_autogen.dir/AutogenUsed.txt"
  "phonelink/CMakeFiles/phonelink_autogen.dir/ParseCache.txt"
  "phonelink/phonelink_autogen"
  "tests/fake/CMakeFiles/EasyMotoFake_autogen.dir/AutogenUsed.txt"
  "tests/fake/CMakeFiles/EasyMotoFake_autogen.dir/ParseCache.txt"
  "tests/fake/CMakeFiles/easymoto_fake_autogen.dir/AutogenUsed.txt"
  "tests/fake/CMakeFiles/easymoto_fake_autogen.dir/ParseCache.txt"
  "tests/fake/EasyMotoFake_autogen"
  "tests/fake/easymoto_fake_autogen"
  "tests/phonelink/CMakeFiles/phonelink_tests_autogen.dir/AutogenUsed.txt"
  "tests/phonelink/CMakeFiles/phonelink_tests_autogen.dir/ParseCache.txt"
  "tests/phonelink/phonelink_tests_autogen"
  "ui/CMakeFiles/ui_autogen.dir/AutogenUsed.txt"
  "ui/CMakeFiles/ui_autogen.dir/ParseCache.txt"
  "ui/ui_autogen"
  )
endif()
