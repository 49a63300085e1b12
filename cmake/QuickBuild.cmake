# SPDX-License-Identifier: GPL-3.0-or-later
# KESTRION_QUICK_BUILD: for the build folders that are rebuilt and re-tested
# after every change (the presets turn it on). Most of a test build's time
# goes to the tests' own code, GoogleTest's templates and Qt's headers:
#  - the tests' own code is compiled without optimisation, which halves its
#    build; the program and its library keep the build type's flags, so what
#    is tested is what ships;
#  - the headers many test sources share are precompiled once per target;
#  - every compiler call goes through ccache where it is installed, with
#    paths taken relative to the tree, so that another clone or folder with
#    the same flags (the README's commands run in a copy) finds its objects.
# Off by default: the package and an install from source build as they always have.
option(KESTRION_QUICK_BUILD "Quicker rebuilds: unoptimised tests, precompiled test headers, ccache" OFF)

if(KESTRION_QUICK_BUILD AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KESTRION_CCACHE ccache)
    if(KESTRION_CCACHE)
        set(launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KESTRION_CCACHE})
        set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    endif()
endif()

# kestrion_precompile(TARGET HEADERS...)
function(kestrion_precompile target)
    if(KESTRION_QUICK_BUILD)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# kestrion_unoptimised_tests(): for the targets of the calling folder and below.
macro(kestrion_unoptimised_tests)
    if(KESTRION_QUICK_BUILD)
        add_compile_options(-O0)
    endif()
endmacro()
