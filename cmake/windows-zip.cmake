# Makes the release of the Windows build: mpar-VERSION-windows-x86_64.zip
# with mpar.exe (stripped), README.md and the licence, when the tree has
# one, in a folder of the same name.
#
#   cmake -DVERSION=1.1.0 -DPROGRAM=build-win/mpar.exe -DSOURCE=. -DOUT=build-win
#         [-DSTRIP=x86_64-w64-mingw32-strip] -P cmake/windows-zip.cmake
#
# The build's target windows_zip runs it.
cmake_minimum_required(VERSION 3.20)

foreach(required VERSION PROGRAM SOURCE OUT)
  if(NOT ${required})
    message(FATAL_ERROR "pass -D${required}=...")
  endif()
endforeach()
set(name mpar-${VERSION}-windows-x86_64)
set(stage ${OUT}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY ${PROGRAM} ${SOURCE}/README.md DESTINATION ${stage})
if(STRIP)
  execute_process(COMMAND ${STRIP} ${stage}/mpar.exe RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${stage}/mpar.exe")
  endif()
endif()
foreach(licence LICENSE LICENSE.txt LICENSE.md COPYING)
  if(EXISTS ${SOURCE}/${licence})
    file(COPY ${SOURCE}/${licence} DESTINATION ${stage})
  endif()
endforeach()
file(REMOVE ${OUT}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "the zip could not be made")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "${OUT}/${name}.zip")
