# Fails unless the shared library's dynamic symbol table defines exactly the nine C functions and the
# version node of its linker script. Run as: cmake -DNM=<nm> -DLIBRARY=<file> -P check_exports.cmake
set(expected
    TESSARY_FFI_1
    tessary_abi_version tessary_agent tessary_apply tessary_buffer_free tessary_last_error
    tessary_session_clone tessary_session_free tessary_session_new tessary_snapshot)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    # "<address> <type> <name>[@@<version>]"
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)")
        list(APPEND found ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
