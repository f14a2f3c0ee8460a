# cmake -DFOLDER=<folder> -P TestMediaFolder.cmake: readies the folder of the media the test programs make with
# ffmpeg (test_media's run_tool and command_output). A file there is what one ffmpeg command line writes, named by
# that command and its input files' bytes, so it stays good as long as ffmpeg is the same: the folder is emptied
# when `ffmpeg -version` says something else than it said when the folder was filled, and is kept otherwise, so
# the next run (or a run in another tree given the same folder) makes none of them again.
if(NOT FOLDER)
    message(FATAL_ERROR "TestMediaFolder.cmake: FOLDER is not set")
endif()
execute_process(COMMAND ffmpeg -hide_banner -version RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "TestMediaFolder.cmake: `ffmpeg -version` failed (${status})")
endif()
set(stamp ${FOLDER}/ffmpeg-version.txt)
set(known "")
if(EXISTS ${stamp})
    file(READ ${stamp} known)
endif()
# Files are kept by the bytes of what made them, so a fixture made from input that differs run to run adds a
# file every run: above this many bytes the folder starts afresh (a warm run fills some 110 MB).
set(bound 1073741824)
set(held 0)
if(known STREQUAL version)
    file(GLOB kept LIST_DIRECTORIES false ${FOLDER}/*)
    foreach(file IN LISTS kept)
        file(SIZE ${file} size)
        math(EXPR held "${held} + ${size}")
    endforeach()
endif()
if(NOT known STREQUAL version OR held GREATER bound)
    file(REMOVE_RECURSE ${FOLDER})
    file(MAKE_DIRECTORY ${FOLDER})
    file(WRITE ${stamp} "${version}")
endif()
