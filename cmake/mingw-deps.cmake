# The libraries that the Windows build of mpar and its tests need, made for
# the MinGW-w64 toolchain and put in one prefix: GoogleTest and GoogleMock
# built from Debian's sources (/usr/src/googletest, static, C++20), and
# nlohmann-json, whose headers are the same for every target (Debian's
# nlohmann-json3-dev, its package files copied so that they find the
# headers in the prefix and not in the host's /usr/include).
#
#   cmake -DPREFIX=/tmp/mingw-deps [-DJOBS=2] [-DGTEST=OFF] -P cmake/mingw-deps.cmake
#
# GTEST=OFF puts in nlohmann-json alone, for a build without the tests.
# then configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# -DMINGW_DEPS_PREFIX=<PREFIX>. A stamp in PREFIX holds the GoogleTest
# version and the toolchain file's hash: a second call with the same inputs
# returns at once.
cmake_minimum_required(VERSION 3.20)

if(NOT PREFIX)
  message(FATAL_ERROR "pass -DPREFIX=<install prefix>")
endif()
set(gtest_source /usr/src/googletest)
set(toolchain ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(build_dir ${PREFIX}-build)
if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()

# nlohmann-json: headers and package files.
set(json_config /usr/share/cmake/nlohmann_json)
if(NOT EXISTS ${json_config}/nlohmann_jsonConfig.cmake)
  message(FATAL_ERROR "${json_config} not found: apt-get install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${PREFIX}/include ${PREFIX}/share/cmake)
file(COPY /usr/include/nlohmann DESTINATION ${PREFIX}/include)
file(COPY ${json_config} DESTINATION ${PREFIX}/share/cmake)

if(DEFINED GTEST AND NOT GTEST)
  return()
endif()
if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "${gtest_source}/CMakeLists.txt not found: apt-get install googletest")
endif()

file(STRINGS ${gtest_source}/CMakeLists.txt version REGEX "set\\(GOOGLETEST_VERSION")
file(SHA256 ${toolchain} toolchain_hash)
set(stamp_text "${version}\n${toolchain_hash}\n")
set(stamp ${PREFIX}/.gtest-mingw-stamp)
if(EXISTS ${stamp})
  file(READ ${stamp} old_stamp)
  if(old_stamp STREQUAL stamp_text AND EXISTS ${PREFIX}/lib/cmake/GTest/GTestConfig.cmake)
    message(STATUS "GoogleTest for MinGW already in ${PREFIX}")
    return()
  endif()
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${build_dir})
run(${CMAKE_COMMAND} -G Ninja -S ${gtest_source} -B ${build_dir}
    -DCMAKE_TOOLCHAIN_FILE=${toolchain}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${PREFIX}
    -DCMAKE_CXX_STANDARD=20
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_GMOCK=ON
    -DINSTALL_GTEST=ON
    -Dgtest_build_tests=OFF
    -Dgmock_build_tests=OFF)
run(${CMAKE_COMMAND} --build ${build_dir} --parallel ${JOBS})
run(${CMAKE_COMMAND} --install ${build_dir})
file(WRITE ${stamp} "${stamp_text}")
file(REMOVE_RECURSE ${build_dir})
message(STATUS "GoogleTest for MinGW installed in ${PREFIX}")
