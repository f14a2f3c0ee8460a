# Shared build settings and helpers for every target of the project.

add_compile_options(-Wall -Wextra)
if(TESSARY_WERROR)
    add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports out-of-bounds copies and uninitialised reads inside libstdc++'s std::string, std::variant
    # and std::function that are not there; which ones depends on how much it inlines at each optimisation
    # level (-Og for tests, -O2 for users). At -O3 (the benchmarks' tree) it also reports an overlapping copy
    # in every `"text" + std::string` it inlines (95 places). Clang builds the edit core with these checks,
    # and the tests run it under AddressSanitizer and UndefinedBehaviorSanitizer.
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-maybe-uninitialized -Wno-restrict)
endif()
if(TESSARY_SANITIZE)
    add_compile_options(-fsanitize=${TESSARY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TESSARY_SANITIZE})
endif()

# Unity builds where they pay: the targets a folder names with tessary_unity() compile their files in batches of
# TESSARY_UNITY_BATCH, one translation unit per batch, so Qt, GoogleTest and the services' headers are parsed, and
# their templates instantiated and emitted, once per batch instead of once per file: three of the window's test
# files took 59 processor-seconds apart and 24 in one batch. Files of one batch share one scope: two files defining
# the same name in an unnamed namespace, or a file-level using-declaration meeting another file's name, fail with a
# redefinition or an ambiguity inside "Unity/unity_<n>_cxx.cxx". Rename one of the two (or fold the repeated
# helper into a header), or keep the file out of the batches in its folder:
#   set_source_files_properties(that_file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)  # and say why
# A file of another folder compiles on its own: it serves several programs and was not written to share a scope
# (better still, give such a file a library of its own, as tessary_test_media, so it compiles once for all of
# them). The fuzz folders name the reader sources they exercise by full path, so those do join their batches
# (scripts/check-unity build-fuzz covers them). -DTESSARY_UNITY=OFF compiles file by file.
# Sixteen files a batch rather than eight: the window's objects took 588 processor-seconds cold instead of 647,
# the edit core's (library and tests) under the sanitizers 597 instead of 719. Thirty-two rather than sixteen:
# the window, edit core, agent and view-model libraries took 240 processor-seconds instead of 369, the nine other
# libraries of 21 to 31 files 172 instead of 204 (cold, load 6-14); a change recompiles a larger batch.
# Sixty-four rather than thirty-two: the four libraries of more than 32 files compile as one batch each, the
# window's in 94 processor-seconds instead of 107, the view models' 34 instead of 49, the agent's 53 instead of
# 62, the edit core's 68 instead of 80 (GCC, -Og, load 7-9); each batch holds 2-3 GB while it compiles.
option(TESSARY_UNITY "Compile the targets named by tessary_unity() in batches (unity build)" ON)
set(TESSARY_UNITY_BATCH 64 CACHE STRING "Files per unity batch")
# A tree configured before keeps the old default in its cache and would compile batches no other tree has.
if(TESSARY_UNITY_BATCH EQUAL 16 OR TESSARY_UNITY_BATCH EQUAL 32)
    set_property(CACHE TESSARY_UNITY_BATCH PROPERTY VALUE 64)
endif()
# A test program's files share more (GoogleTest and GMock, the test helpers, the library under test): 32 a batch
# (tessary_test sets it). The window's view-model tests (35 files) took 34 processor-seconds as one batch against 45
# as two; the edit core's tests under the sanitizers 107 as three batches against 126 as five (cold, load 9-11).
set(TESSARY_TEST_UNITY_BATCH 32 CACHE STRING "Files per unity batch of a test program (tessary_test)")
# The batches are written here rather than by CMake's UNITY_BUILD, whose batch files include each source by its
# absolute path: a clone in another folder then gets batch files that differ, the compiler cache misses its direct
# lookup and preprocesses every batch again to find the object it already has. These include each source by its
# path relative to the batch file, so a warm build in a fresh clone takes the cheap lookup. The batches are the
# ones CMake would make (but that a short last batch joins the one before it): the target's C++ sources in their
# order, TESSARY_UNITY_BATCH at a time, leaving out those with SKIP_UNITY_BUILD_INCLUSION or with compile options,
# definitions, flags or include folders of their own.
# tessary_unity(<targets...> [BATCH <files>]): BATCH sets the batch size of these targets.
function(tessary_unity)
    if(NOT TESSARY_UNITY)
        return()
    endif()
    cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
    foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
        if(TARGET ${target})
            if(ARG_BATCH)
                set_target_properties(${target} PROPERTIES TESSARY_UNITY_BATCH ${ARG_BATCH})
            endif()
            get_target_property(sources ${target} SOURCES)
            list(FILTER sources INCLUDE REGEX "^\\.\\./")
            if(sources)
                set_source_files_properties(${sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
            if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
                # A class of one .cpp file with a member of that file's unnamed namespace is sound (the warning is
                # about headers); in a batch the .cpp file is included, and GCC warns all the same.
                target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
            endif()
            # At the end of the folder, so the properties its later lines set on single files count.
            # (A deferred call reads its arguments when it runs: EVAL fixes the target's name now.)
            cmake_language(EVAL CODE "cmake_language(DEFER CALL tessary_unity_batches [[${target}]])")
        endif()
    endforeach()
endfunction()

function(tessary_unity_batches target)
    get_target_property(sources ${target} SOURCES)
    set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Unity)
    set(members "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        set(excluded FALSE)
        foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS
                         COMPILE_FLAGS INCLUDE_DIRECTORIES)
            get_source_file_property(value ${source} ${property})
            if(value)
                set(excluded TRUE)
            endif()
        endforeach()
        if(NOT excluded)
            list(APPEND members ${source})
        endif()
    endforeach()
    set(batches "")
    set(count 0)
    set(index 0)
    set(content "")
    list(LENGTH members total)
    # A last batch of a few files would parse the folder's headers (Qt, GoogleTest) once more for them alone: up
    # to a quarter of a batch joins the batch before it instead.
    get_target_property(batch_size ${target} TESSARY_UNITY_BATCH)
    if(NOT batch_size)
        set(batch_size ${TESSARY_UNITY_BATCH})
    endif()
    math(EXPR tail "${batch_size} / 4")
    # A target with AUTOMOC compiles its meta-object code (a file including every moc_*.cpp) on its own, parsing
    # Qt and the headers of its classes once more: the last batch includes it instead, past the headers it holds.
    # The window's library: 104 processor-seconds instead of 115 with that file apart (paired, load 15-18).
    get_target_property(automoc ${target} AUTOMOC)
    set(mocs "")
    if(automoc AND members)
        get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
        if(NOT autogen_dir)
            set(autogen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
        endif()
        set(mocs ${autogen_dir}/mocs_compilation.cpp)
        file(RELATIVE_PATH relative ${batch_dir} ${mocs})
        set(mocs_include "#include \"${relative}\"\n")
    endif()
    foreach(source IN LISTS members)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE absolute)
        file(RELATIVE_PATH relative ${batch_dir} ${absolute})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR total "${total} - 1")
        if(mocs AND total EQUAL 0)
            string(APPEND content "${mocs_include}")
        endif()
        if((count GREATER_EQUAL batch_size AND total GREATER tail) OR total EQUAL 0)
            set(batch ${batch_dir}/unity_${index}_cxx.cxx)
            # Rewritten only when its text changes, so a new configure recompiles nothing.
            file(CONFIGURE OUTPUT ${batch} CONTENT "/* written by tessary_unity() */\n${content}" @ONLY)
            list(APPEND batches ${batch})
            math(EXPR index "${index} + 1")
            set(count 0)
            set(content "")
        endif()
    endforeach()
    # Batches left from a configure with more files would otherwise stay for scripts/check-unity to read.
    file(GLOB written ${batch_dir}/unity_*_cxx.cxx)
    foreach(stale IN LISTS written)
        if(NOT stale IN_LIST batches)
            file(REMOVE ${stale})
        endif()
    endforeach()
    if(batches)
        # Source properties hold for the whole folder: a file batched here must not be a source of another target.
        get_directory_property(neighbours BUILDSYSTEM_TARGETS)
        foreach(neighbour IN LISTS neighbours)
            if(NOT neighbour STREQUAL target)
                get_target_property(their_sources ${neighbour} SOURCES)
                foreach(source IN LISTS members)
                    if(source IN_LIST their_sources)
                        message(FATAL_ERROR "${source} is a source of ${target} and ${neighbour}: give it a library "
                                            "of its own, or keep it out of the batches (SKIP_UNITY_BUILD_INCLUSION)")
                    endif()
                endforeach()
            endif()
        endforeach()
        set_source_files_properties(${members} ${mocs} PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${target} PRIVATE ${batches})
    endif()
endfunction()

# Linking: Debian's lld takes about a quarter of the processor time of the default linker (ld.bfd) on our test
# and benchmark programs, which link Qt, FFmpeg and libtorch. Empty: the compiler's default linker.
set(TESSARY_LINKER lld CACHE STRING "Linker for programs and modules (-fuse-ld=<name>), e.g. lld, mold, bfd")
if(TESSARY_LINKER)
    find_program(TESSARY_LINKER_PROGRAM NAMES ld.${TESSARY_LINKER} ${TESSARY_LINKER})
    if(TESSARY_LINKER_PROGRAM)
        # Programs and loadable modules only: libtessary_ffi.so keeps the default linker, whose symbol table (with
        # the version node's own symbol) the exports test pins.
        string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=${TESSARY_LINKER}")
        string(APPEND CMAKE_MODULE_LINKER_FLAGS " -fuse-ld=${TESSARY_LINKER}")
        if(TESSARY_LINKER STREQUAL "lld")
            # One thread: lld starts one per processor it sees, yet the build already runs a link or compile on
            # each. The six largest programs took 2.8-4.1 processor-seconds instead of 3.3-4.8, two at once on
            # two processors 3.2-4.1 instead of 3.9-4.8 and less wall; the programs are the same byte for byte.
            string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--threads=1")
            string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--threads=1")
        endif()
    else()
        message(WARNING "linker ${TESSARY_LINKER} not found (scripts/install-deps installs lld): the default links")
    endif()
endif()

# Archives: nearly every library is one unity object, so making its archive is mostly the archiver's own work
# around it: binutils' `ar qc` copies the object and `ranlib`, a second program, reads it back to index it;
# llvm-ar writes the archive and its symbol table in one step. The gcc tree's 61 archives took 34-37
# processor-seconds with binutils (16-24 with one `ar qcs`), 6-11 with llvm-ar, members and symbol tables the same.
# The clang tree's llvm-ar and llvm-ranlib become one step too. Empty: the default archiver.
set(TESSARY_ARCHIVER llvm-ar CACHE STRING "Archiver of static libraries: llvm-ar (with its symbol table) or empty")
if(TESSARY_ARCHIVER STREQUAL "llvm-ar")
    find_program(TESSARY_ARCHIVER_PROGRAM NAMES llvm-ar-16 llvm-ar)
    if(TESSARY_ARCHIVER_PROGRAM)
        set(CMAKE_AR ${TESSARY_ARCHIVER_PROGRAM})
        foreach(lang C CXX)
            set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcs <TARGET> <LINK_FLAGS> <OBJECTS>")
            set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qs <TARGET> <LINK_FLAGS> <OBJECTS>")
            set(CMAKE_${lang}_ARCHIVE_FINISH "")
        endforeach()
    else()
        message(WARNING "llvm-ar not found (scripts/install-deps installs llvm-16): binutils' ar and ranlib archive")
    endif()
endif()

# GCC's collector maps its memory itself, 2 MiB at a time, and fills it afresh; glibc's huge-page setting
# (scripts/test's tests) never sees it. With 4 KiB pages every compile faulted once per page it touched, dear on a
# virtual machine: a library batch took 260 thousand faults and 2.3-2.8 of its 20-27 processor-seconds in the
# kernel. cmake/compiler_huge_pages.c, loaded into the compilers through their launcher, advises those mappings
# for transparent huge pages, and the same setting covers glibc's heaps (the assembler's). Clang takes its memory
# through glibc's allocator: the setting alone takes its faults from 375 to 69 thousand in a test batch, and the
# preload nothing more. Objects are the same byte for byte, and the compiler cache keys on neither. Where the
# kernel gives no huge pages, nothing changes.
option(TESSARY_COMPILER_HUGE_PAGES "Compiles and links ask for transparent huge pages (GCC or Clang on Linux)" ON)
if(TESSARY_COMPILER_HUGE_PAGES AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(tessary_huge_page_malloc GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
    set(tessary_huge_page_settings ${tessary_huge_page_malloc})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set(tessary_huge_pages ${PROJECT_BINARY_DIR}/tessary-compiler-huge-pages.so)
        execute_process(COMMAND ${CMAKE_C_COMPILER} -O2 -Wall -Wextra -Werror -shared -fPIC -o ${tessary_huge_pages}.new
                                ${CMAKE_CURRENT_LIST_DIR}/compiler_huge_pages.c
                        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
        if(failed)
            message(WARNING "cmake/compiler_huge_pages.c did not build; GCC's collector keeps small pages:\n${errors}")
        else()
            # Rewritten only when it changes: a configure during a build leaves the running compiles' copy alone.
            file(COPY_FILE ${tessary_huge_pages}.new ${tessary_huge_pages} ONLY_IF_DIFFERENT)
            list(PREPEND tessary_huge_page_settings LD_PRELOAD=${tessary_huge_pages})
        endif()
        file(REMOVE ${tessary_huge_pages}.new)
    endif()
    find_program(TESSARY_ENV_PROGRAM env REQUIRED)
    # Links too: lld takes its memory through glibc's allocator, and a third or more of a link's processor time
    # was the kernel's. Six of the largest programs linked one at a time took 4.4-6.0 processor-seconds with
    # small pages, 3.5-4.9 with the setting (two at once on two processors: 5.2-6.3 and 4.3-5.7); the programs
    # are the same byte for byte.
    foreach(lang C CXX)
        set(CMAKE_${lang}_COMPILER_LAUNCHER ${TESSARY_ENV_PROGRAM} ${tessary_huge_page_settings}
            ${CMAKE_${lang}_COMPILER_LAUNCHER})
        set(CMAKE_${lang}_LINKER_LAUNCHER ${TESSARY_ENV_PROGRAM} ${tessary_huge_page_malloc} ${CMAKE_${lang}_LINKER_LAUNCHER})
    endforeach()
endif()

# A program records only the shared libraries its own code calls: one that takes a few functions of a service
# does not load what the rest of the service needs (FFmpeg, OpenCV, libtorch: up to two processor-seconds at
# each start of a program that tests start many times).
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--as-needed")

if(TESSARY_TESTS)
    find_package(GTest REQUIRED)
endif()
find_package(Threads REQUIRED)

# Every target includes project headers by their path from the source root:
#   #include "editcore/core/time/media_time.hpp"
add_library(tessary_root INTERFACE)
target_include_directories(tessary_root INTERFACE ${PROJECT_SOURCE_DIR})

# tessary_sources(<prefix> [RECURSE])
# A folder's sources gathered by pattern, so parts can be added side by side without editing a list:
# <prefix>_sources, the library's .cpp files, and <prefix>_tests, the *_test.cpp files beside them (RECURSE:
# in the folders below too).
function(tessary_sources prefix)
    cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
    set(mode GLOB)
    if(ARG_RECURSE)
        set(mode GLOB_RECURSE)
    endif()
    file(${mode} sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(${mode} tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
        list(REMOVE_ITEM sources ${tests})
    endif()
    set(${prefix}_sources ${sources} PARENT_SCOPE)
    set(${prefix}_tests ${tests} PARENT_SCOPE)
endfunction()

# Extra compile options for the test programs' own files only (not the libraries they test), after the build
# type's, so they win: the sanitizer stage compiles its test programs at -O0, which halves their compile time
# under AddressSanitizer and costs less in the run than it saves (build plus run about a third less).
set(TESSARY_TEST_FLAGS "" CACHE STRING "Compile options for the test programs' own files, e.g. -O0")

include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)

# GoogleTest, precompiled once and loaded by every test program's files instead of parsed in each: 23 of their
# translation units took 261 processor-seconds instead of 278 (each compiled both ways in the same minutes, load
# 8-11), for 10 to make the header once. A program whose files start with a header of their own (its paths,
# tessary_paths_out_of_definitions) parses GoogleTest itself, as GCC loads the shared one only before a file's
# first declaration.
# One header serves every test program (REUSE_FROM), so all of them must compile with the same flags as
# tessary_test_pch; GCC says so (-Winvalid-pch, an error under -Werror) when one does not. Through ccache the
# precompiled header's users hit only with CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/ccache-env).
# GCC only: clang loads its own kind of header and checks the command line's macros against it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(tessary_test_pch_default ON)
else()
    set(tessary_test_pch_default OFF)
endif()
option(TESSARY_TEST_PCH "The test programs load GoogleTest precompiled" ${tessary_test_pch_default})

# A test program's files compiled at other flags than the libraries (TESSARY_TEST_FLAGS) also emit their own copies
# of every inline function and template the two share, and the linker keeps the first copy it loads: the test
# program's, as its objects come before the archives. Under the sanitizers the edit core's readers, writers and
# standard containers then run at -O0 when the libraries call them too. ON loads the whole of each static library
# the program links before the program's own objects, so the libraries' copies are the ones kept; the tests' own
# functions keep their flags, and every sanitizer check stays (the libraries' code is instrumented as compiled).
# The nine sanitizer test entries took 212 processor-seconds instead of 254 (three pairs of each, alternated on
# one processor, load 8-13); ProjectReader.LongListsHeld... 27.4 instead of 35.5.
option(TESSARY_TEST_LIBRARIES_FIRST "Test programs load their static libraries before their own objects" OFF)

# The static libraries `target` links, itself first if it is one, each once, in link order (through object and
# interface libraries) into `variable`.
function(tessary_static_libraries target variable)
    set(found ${${variable}})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
        set(target ${aliased})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
        if(target IN_LIST found)
            return()
        endif()
        list(APPEND found ${target})
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
        get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
        if(TARGET ${link})
            get_target_property(imported ${link} IMPORTED)
            if(NOT imported)
                tessary_static_libraries(${link} found)
            endif()
        endif()
    endforeach()
    set(${variable} ${found} PARENT_SCOPE)
endfunction()

# The object library that makes the precompiled header, at the test programs' own flags (made in the folder of
# the first test program: every folder compiles with the same options).
function(tessary_test_pch_target)
    set(source ${PROJECT_BINARY_DIR}/tessary_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// written by tessary_test_pch_target(): the precompiled header's own unit\n")
    add_library(tessary_test_pch OBJECT ${source})
    target_link_libraries(tessary_test_pch PRIVATE GTest::gtest Threads::Threads)
    if(TESSARY_TEST_FLAGS)
        separate_arguments(test_flags UNIX_COMMAND "${TESSARY_TEST_FLAGS}")
        target_compile_options(tessary_test_pch PRIVATE ${test_flags})
    endif()
    target_precompile_headers(tessary_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# tessary_test(<name> SOURCES <files...> LIBS <targets...> [DEFINITIONS <macros...>] [NO_PRECOMPILED_GTEST]
#              [APART <filters...>])
# NO_PRECOMPILED_GTEST: the program's files parse GoogleTest themselves, for a library that defines a macro the
# standard library's headers read (libtorch: _GLIBCXX_USE_CXX11_ABI), with which GCC refuses the shared header.
# APART: GoogleTest filters (Suite.*) of tests the program's own entry leaves out, for tessary_test_entry() to run.
# One GoogleTest binary per library target, registered with CTest as one test.
# The test runs in its source folder so fixtures are found by relative path. Nothing with TESSARY_TESTS=OFF.
function(tessary_test name)
    if(NOT TESSARY_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "NO_PRECOMPILED_GTEST" "" "SOURCES;LIBS;ENV;LABELS;DEFINITIONS;APART" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    if(ARG_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(TESSARY_TEST_FLAGS)
        separate_arguments(test_flags UNIX_COMMAND "${TESSARY_TEST_FLAGS}")
        target_compile_options(${name} PRIVATE ${test_flags})
    endif()
    if(TESSARY_FUZZ)
        # The coverage hooks steer the fuzz programs through the libraries; a test program's own files need none,
        # and under the sanitizers they cost a quarter of its compile (core tests' first batch: 48 -> 36 s).
        target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
    if(TESSARY_TEST_LIBRARIES_FIRST)
        set(libraries "")
        foreach(lib IN LISTS ARG_LIBS)
            if(TARGET ${lib})
                tessary_static_libraries(${lib} libraries)
            endif()
        endforeach()
        if(libraries)
            list(TRANSFORM libraries REPLACE "(.+)" "$<TARGET_FILE:\\1>")
            target_link_options(${name} PRIVATE LINKER:--whole-archive ${libraries} LINKER:--no-whole-archive)
        endif()
    endif()
    set_target_properties(${name} PROPERTIES TESSARY_UNITY_BATCH ${TESSARY_TEST_UNITY_BATCH})
    if(TESSARY_TEST_PCH AND NOT ARG_NO_PRECOMPILED_GTEST)
        if(NOT TARGET tessary_test_pch)
            tessary_test_pch_target()
        endif()
        target_precompile_headers(${name} REUSE_FROM tessary_test_pch)
        # Qt's libraries add -fPIC to the files that use them, and GCC loads a precompiled header only into files
        # of the same kind (the header's object library compiles with -fPIC): every test program's files do so.
        target_compile_options(${name} PRIVATE -fPIC)
        # The header is C++ alone: a C file of the program (one proving a public header is plain C) parses its
        # own headers, or CMake finds no C header to reuse and refuses to generate the build.
        foreach(source IN LISTS ARG_SOURCES)
            if(source MATCHES "\\.c$")
                set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
    endif()
    tessary_test_parts(${name} parts part_costs)
    if(parts OR ARG_APART)
        set(others ${parts} ${ARG_APART})
        list(JOIN others ":" others)
        tessary_add_test(${name} COMMAND ${name} --gtest_filter=-${others} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set(tests ${tessary_added_tests})
        tessary_test_cost(${name} ${tests})
        foreach(part cost IN ZIP_LISTS parts part_costs)
            tessary_add_test(${name}.${part} COMMAND ${name} --gtest_filter=${part}
                             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
            set_tests_properties(${tessary_added_tests} PROPERTIES COST ${cost} FAIL_REGULAR_EXPRESSION "Running 0 tests")
            list(APPEND tests ${tessary_added_tests})
        endforeach()
    else()
        tessary_add_test(${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set(tests ${tessary_added_tests})
        tessary_test_cost(${name} ${tests})
    endif()
    foreach(test IN LISTS tests)
        tessary_test_environment(${test} ENV ${ARG_ENV} LABELS ${ARG_LABELS})
    endforeach()
endfunction()

# tessary_add_test(<name> <add_test()'s arguments after its NAME>): add_test(NAME <name> ...), or, where the calling
# folder sets tessary_test_levels (a variable's name, then its values), one entry <name>.<value> for each value with
# the variable set to it: a program run once at every level of something it reads from its environment. An entry
# whose output says "<variable>=<value>: skipped" (a level this machine lacks) counts as skipped. Sets
# tessary_added_tests to the entries' names.
function(tessary_add_test name)
    if(NOT tessary_test_levels)
        add_test(NAME ${name} ${ARGN})
        set(tessary_added_tests ${name} PARENT_SCOPE)
        return()
    endif()
    set(levels ${tessary_test_levels})
    list(POP_FRONT levels variable)
    set(added "")
    foreach(level IN LISTS levels)
        add_test(NAME ${name}.${level} ${ARGN})
        set_tests_properties(${name}.${level} PROPERTIES ENVIRONMENT "${variable}=${level}"
                             SKIP_REGULAR_EXPRESSION "${variable}=${level}: skipped")
        list(APPEND added ${name}.${level})
    endforeach()
    set(tessary_added_tests ${added} PARENT_SCOPE)
endfunction()

# tessary_test_runs(<program> <targets...>): the programs and libraries <program>'s tests start or load, built
# before <program> links. add_dependencies() would hold back its compiles as well (Ninja orders a target's
# objects after every target it depends on): the window tests' batch (58 s) waited so for the whole window to
# compile and link, alone at the end of a cold build.
function(tessary_test_runs program)
    foreach(target IN LISTS ARGN)
        set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${target}>)
    endforeach()
endfunction()

# tessary_test_environment(<test> [ENV <variables...>] [LABELS <labels...>])
# What every CTest entry of a test program gets: its variables, its labels, and the ffmpeg-made fixtures' folder
# with the set-up test that checks it.
function(tessary_test_environment test)
    cmake_parse_arguments(ARG "" "" "ENV;LABELS" ${ARGN})
    if(ARG_ENV)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${ARG_ENV}")
    endif()
    if(ARG_LABELS)
        set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TESSARY_TEST_MEDIA_FOLDER=${tessary_test_media_folder}")
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED tessary_test_media)
endfunction()

# tessary_test_suites(<variable> <files...>): <variable> becomes a GoogleTest filter (Suite.*) for each suite the
# files' TEST and TEST_F lines name. Read at configure time: a suite written into an existing file later joins
# its entry at the next configure (CI configures afresh), running meanwhile in the program's own entry.
function(tessary_test_suites variable)
    set(suites "")
    foreach(file IN LISTS ARGN)
        file(STRINGS ${file} lines REGEX "^(TEST|TEST_F)\\([A-Za-z0-9_]+,")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1.*" suite "${line}")
            list(APPEND suites ${suite})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    set(${variable} ${suites} PARENT_SCOPE)
endfunction()

# tessary_merged_tests(<program> SOURCES <files...> [FOLDERS <folders...>] [ENTRY <name> <files...>]...
#                      LIBS <targets...> [tessary_test()'s other arguments])
# One test program for a library's tests and the *_test.cpp files of the folders named (relative to the calling
# folder): a one-folder program costs a parse of GoogleTest, the shared headers and Qt and a link of its own,
# where joining a larger program's batch costs only its own code (the coding-agent setup sheet's tests with the
# window tests: 91 processor-seconds apart, 83 as one batch, three pairs side by side, load 13-17). Each folder
# keeps its CTest entry, made in its own CMakeLists by tessary_test_entry() without FILTER; the program's own
# entry leaves those folders' suites out. ENTRY (repeatable): files of the program that keep a CTest entry of
# their own, <name>, run in the calling folder with the program's environment. A suite is named in one folder or
# entry only (or in the program's own files), or configure fails: its tests would run in two entries. So does a
# folder left without an entry.
function(tessary_merged_tests program)
    if(NOT TESSARY_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "NO_PRECOMPILED_GTEST" "" "SOURCES;FOLDERS;ENTRY;LIBS;ENV;LABELS;DEFINITIONS" ${ARGN})
    tessary_test_suites(named ${ARG_SOURCES})
    set(folder_tests "")
    set(apart "")
    # ENTRY's values: a name, then its files (every test file ends in .cpp, no entry's name does).
    set(entries "")
    foreach(item IN LISTS ARG_ENTRY)
        if(NOT item MATCHES "\\.cpp$")
            list(APPEND entries ${item})
            set(${item}_files "")
        elseif(NOT entries)
            message(FATAL_ERROR "${program}: ENTRY starts with a file, not a name: ${item}")
        else()
            list(GET entries -1 entry)
            list(APPEND ${entry}_files ${item})
        endif()
    endforeach()
    set(entry_filters "")
    foreach(entry IN LISTS entries)
        if(NOT ${entry}_files)
            message(FATAL_ERROR "${program}: ENTRY ${entry} names no file")
        endif()
        tessary_merged_tests_claim(${entry} ${${entry}_files})
        list(JOIN suites ":" filter)
        list(APPEND entry_filters ${filter})
    endforeach()
    foreach(folder IN LISTS ARG_FOLDERS)
        get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
        tessary_merged_tests_claim(${folder} ${tests})
        set_property(GLOBAL APPEND PROPERTY TESSARY_MERGED_FOLDERS "${program}:${folder}")
    endforeach()
    set(options "")
    if(ARG_NO_PRECOMPILED_GTEST)
        set(options NO_PRECOMPILED_GTEST)
    endif()
    tessary_test(${program} SOURCES ${ARG_SOURCES} ${folder_tests} APART ${apart} LIBS ${ARG_LIBS} ENV ${ARG_ENV}
                 LABELS ${ARG_LABELS} DEFINITIONS ${ARG_DEFINITIONS} ${options})
    foreach(entry filter IN ZIP_LISTS entries entry_filters)
        tessary_test_entry(${entry} PROGRAM ${program} FILTER ${filter} ENV ${ARG_ENV})
    endforeach()
    get_property(checking GLOBAL PROPERTY TESSARY_MERGED_CHECK)
    if(NOT checking)
        set_property(GLOBAL PROPERTY TESSARY_MERGED_CHECK ON)
        cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tessary_merged_tests_check)
    endif()
endfunction()

# Within tessary_merged_tests(): the files of one folder or entry (<where>) join the program; their suites
# (left in `suites`) are left out of its own entry, and none may be named before.
macro(tessary_merged_tests_claim where)
    tessary_test_suites(suites ${ARGN})
    foreach(suite IN LISTS suites)
        if(suite IN_LIST named)
            message(FATAL_ERROR "${where}: test suite ${suite} is named in another folder or entry of ${program} "
                                "or in its own files: rename one")
        endif()
    endforeach()
    list(APPEND named ${suites})
    list(APPEND apart ${suites})
    list(APPEND folder_tests ${ARGN})
endmacro()

# Run once the whole tree is read: every folder merged into a program has its entry there.
function(tessary_merged_tests_check)
    get_property(merged GLOBAL PROPERTY TESSARY_MERGED_FOLDERS)
    get_property(entered GLOBAL PROPERTY TESSARY_ENTERED_FOLDERS)
    foreach(folder IN LISTS merged)
        if(NOT folder IN_LIST entered)
            message(FATAL_ERROR "${folder}: no tessary_test_entry() runs this folder's tests")
        endif()
    endforeach()
endfunction()

# tessary_test_entry(<name> PROGRAM <program> [FILTER <filter> | APART <filters...>] [FOLDER <folder>]
#                    [ENV <variables...>])
# A CTest entry running the tests of another program that match <filter>, in <folder> (by default the calling
# folder: fixtures are found by relative path), with an environment of its own. Without FILTER: the suites of
# <folder>'s *_test.cpp files that tessary_merged_tests() put into <program>, but for those APART names (run by
# another entry).
function(tessary_test_entry name)
    if(NOT TESSARY_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "PROGRAM;FILTER;FOLDER" "ENV;APART" ${ARGN})
    if(NOT ARG_FOLDER)
        set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(NOT ARG_FILTER)
        file(GLOB tests CONFIGURE_DEPENDS ${ARG_FOLDER}/*_test.cpp)
        tessary_test_suites(suites ${tests})
        if(ARG_APART)
            list(REMOVE_ITEM suites ${ARG_APART})
        endif()
        list(JOIN suites ":" ARG_FILTER)
        set_property(GLOBAL APPEND PROPERTY TESSARY_ENTERED_FOLDERS "${ARG_PROGRAM}:${ARG_FOLDER}")
    endif()
    tessary_add_test(${name} COMMAND ${ARG_PROGRAM} --gtest_filter=${ARG_FILTER} WORKING_DIRECTORY ${ARG_FOLDER})
    foreach(test IN LISTS tessary_added_tests)
        set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests")
        tessary_test_environment(${test} ENV ${ARG_ENV})
    endforeach()
    tessary_test_cost(${name} ${tessary_added_tests})
endfunction()

# tessary_bench(<program> SHARED <group> SOURCES <files...> LIBS <targets...> [DEFINITIONS <macros...>]
#               [OPTIONS <flags...>] [DEPENDS <targets...>])
# A Google Benchmark program in <build>/bench/, which scripts/bench builds optimised in a tree of its own and runs.
# With TESSARY_BENCH_SHARED (the default in Debug builds: the test build, which compiles the benchmarks only so
# that they keep building) the files of every program of one <group> make one program, <group>_benchmarks, in
# unity batches: a benchmark's compile is nearly all parsing the headers its group shares. Each file ends with
# its main as bench/bench_main.hpp writes it.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(tessary_bench_shared_default ON)
else()
    set(tessary_bench_shared_default OFF)
endif()
option(TESSARY_BENCH_SHARED "One program per group of benchmarks, built and never run" ${tessary_bench_shared_default})
function(tessary_bench program)
    cmake_parse_arguments(ARG "" "SHARED" "SOURCES;LIBS;DEFINITIONS;OPTIONS;DEPENDS" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    if(TESSARY_BENCH_SHARED)
        set(target ${ARG_SHARED}_benchmarks)
        if(NOT TARGET ${target})
            add_executable(${target})
            # Built and linked, never run: scripts/bench runs each program of its own.
            target_link_libraries(${target} PRIVATE benchmark::benchmark_main)
            target_compile_definitions(${target} PRIVATE TESSARY_BENCH_SHARED)
            # Without debug information they compile in about half the time (and are never run); -Og, as
            # bench/CMakeLists.txt says, costs a tenth less than -O0.
            target_compile_options(${target} PRIVATE -Og -g0)
            set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
            tessary_unity(${target})
        endif()
        # Programs of one group share a definition (a helper's path) once.
        get_target_property(known ${target} COMPILE_DEFINITIONS)
        if(known)
            list(REMOVE_ITEM ARG_DEFINITIONS ${known})
        endif()
    else()
        set(target ${program})
        add_executable(${target})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    endif()
    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    if(ARG_DEFINITIONS)
        target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(ARG_OPTIONS)
        get_target_property(known ${target} COMPILE_OPTIONS)
        if(known)
            list(REMOVE_ITEM ARG_OPTIONS ${known})
        endif()
        target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
    endif()
    if(ARG_DEPENDS)
        add_dependencies(${target} ${ARG_DEPENDS})
    endif()
endfunction()

# Fuzzing build: every target carries libFuzzer's coverage hooks and the fuzz programs link its engine.
# libFuzzer comes with clang, so this build is configured with clang (scripts/test does).
option(TESSARY_FUZZ "Build the libFuzzer programs (configure with clang)" OFF)
if(TESSARY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tessary_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
# One libFuzzer program: the harness, the reader sources it exercises and the libraries they need. scripts/test
# runs it from its seed corpus in corpus/<name>/ beside it, with <name>.dict as its dictionary.
function(tessary_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tessary_root ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++ 12 offers std::expected only when __cpp_concepts announces C++20's final concepts; clang 16
    # implements what that header needs but still announces the earlier value.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
endif()

# A compile definition that holds a path into this checkout or its build tree (a helper program's
# $<TARGET_FILE:...>, a test server script, a fixture written at build time) differs in every clone, and the
# compiler cache keys on the whole command line: each fresh clone compiled every file of those targets again,
# the window's test batches among them, whatever the cache held. Called once every folder is added, this moves
# each such definition out of the command line: the macro reads a constant (in a header written beside the
# target and included before every file, the same in every clone) whose value is defined in a one-line source of
# the target's own, the only file that compiles anew per clone. The macros keep their names and read as before
# wherever a `const char*` does; only a string literal's own uses (joining literals, `#include`) need the
# literal, so a header named this way is found on an include folder by its name. The header holds macros only:
# GCC loads a precompiled header (the test programs' GoogleTest) only before a file's first declaration. So
# each macro declares its constant where it is used, and the assembler name binds that declaration, whatever
# namespace encloses it, to the one definition.
function(tessary_paths_out_of_definitions)
    set(folders ${PROJECT_SOURCE_DIR})
    set(targets "")
    while(folders)
        list(POP_FRONT folders folder)
        get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
        get_directory_property(folder_targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
        list(APPEND folders ${subfolders})
        list(APPEND targets ${folder_targets})
    endwhile()
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(NOT definitions)
            continue()
        endif()
        set(kept "")
        set(declarations "")
        set(values "")
        foreach(definition IN LISTS definitions)
            set(in_tree FALSE)
            if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
                set(name ${CMAKE_MATCH_1})
                set(value "${CMAKE_MATCH_2}")
                string(FIND "${value}" "${PROJECT_SOURCE_DIR}/" in_source)
                string(FIND "${value}" "${PROJECT_BINARY_DIR}/" in_binary)
                if(value MATCHES "\\$<TARGET_FILE" OR in_source EQUAL 0 OR in_binary EQUAL 0
                   OR value STREQUAL PROJECT_SOURCE_DIR OR value STREQUAL PROJECT_BINARY_DIR)
                    set(in_tree TRUE)
                endif()
            endif()
            if(in_tree)
                set(constant tessary_path_${name})
                string(APPEND declarations "#define ${name} ([] { extern const char* const ${constant} "
                                           "__asm__(\"${constant}\"); return ${constant}; }())\n")
                string(APPEND values "extern const char* const ${constant} __asm__(\"${constant}\");\n"
                                     "const char* const ${constant} = \"${value}\";\n")
            else()
                list(APPEND kept "${definition}")
            endif()
        endforeach()
        if(NOT values)
            continue()
        endif()
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(stem ${binary_dir}/CMakeFiles/${target}.dir/tree_paths)
        file(CONFIGURE OUTPUT ${stem}.hpp CONTENT "// written by tessary_paths_out_of_definitions()
#pragma once
${declarations}")
        file(GENERATE OUTPUT ${stem}.cpp CONTENT "// written by tessary_paths_out_of_definitions()
${values}")
        set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
        set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS "SHELL:-include ${stem}.hpp")
        target_sources(${target} PRIVATE ${stem}.cpp)
        set_source_files_properties(${stem}.cpp TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
endfunction()

# Qt's test library adds its test's source and build folders to every file that links it, as definitions for
# QTest's own test main and data lookup, which these GoogleTest programs use neither of; as absolute paths they
# made every clone compile the window's tests anew (above). Call after find_package(Qt6 ... Test).
macro(tessary_qt_test_without_folders)
    if(TARGET Qt6::Test)
        set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
    endif()
endmacro()

# tessary_automoc(<targets...>): AUTOMOC for the targets, through cmake/moc_cache.py: moc is not handed the
# compiler's own include folders, and its results are kept.
# - CMake gives moc every folder the compiler searches, and moc then reads the standard and C libraries behind each
#   of Qt's headers (some 700 files a header) for declarations and macros it has no use for. Its output is the same
#   byte for byte without them (the window library's 57 headers, the chat panel's 16); the window library's step took
#   23-35 processor-seconds instead of 48-67. The folders Qt's headers live in are kept.
# - A build in a new folder (a fresh clone on a machine that built the same sources) ran moc for every header again
#   while every compile came from the compiler cache; the cache gives moc's result back while the arguments, the
#   header and every file moc read are the same.
function(tessary_automoc)
    set(wrapper ${PROJECT_BINARY_DIR}/tessary-moc)
    get_property(written GLOBAL PROPERTY tessary_automoc_written)
    if(NOT written)
        get_target_property(moc Qt6::moc LOCATION)
        # The system's python (as scripts/install-deps installs it) before any other on the path: it starts fastest.
        find_program(TESSARY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
        find_program(TESSARY_PYTHON python3 REQUIRED)
        list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES ":" skipped)
        file(WRITE ${wrapper}.in
             "#!/bin/sh\n"
             "# Written by tessary_automoc() (cmake/Tessary.cmake): moc through its cache.\n"
             "exec '${TESSARY_PYTHON}' -S '${PROJECT_SOURCE_DIR}/cmake/moc_cache.py' '${moc}' \\\n"
             "    '${PROJECT_SOURCE_DIR}' '${PROJECT_BINARY_DIR}' '${skipped}' \"$@\"\n")
        # Rewritten only when its text changes, so a new configure runs no moc again.
        file(COPY_FILE ${wrapper}.in ${wrapper} ONLY_IF_DIFFERENT)
        file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                          WORLD_EXECUTE)
        set_property(GLOBAL PROPERTY tessary_automoc_written ON)
    endif()
    set_target_properties(${ARGN} PROPERTIES AUTOMOC ON AUTOMOC_EXECUTABLE ${wrapper})
endfunction()
