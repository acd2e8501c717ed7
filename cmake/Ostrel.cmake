# Helpers that keep each folder's CMakeLists.txt short.

set(OSTREL_FUZZ_SECONDS 20 CACHE STRING "How long scripts/test runs each fuzz target")

set(OSTREL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Precompiled Qt headers, shared by every target of the build (see ostrel_precompile_all). GCC
# only: clang refuses a header precompiled under other macros, and the fuzz build is clang's.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    option(OSTREL_PRECOMPILE "Precompile the Qt headers once for all targets" ON)
else()
    set(OSTREL_PRECOMPILE OFF)
endif()

# ostrel_library(NAME [FOLDERS subfolders...] [DEPS targets...] [PRIVATE_DEPS targets...])
# One static library per subsystem, made of every source in the calling folder and in the
# subfolders named (folders that group a subsystem's files by concern, not link boundaries).
function(ostrel_library name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(header_patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(folder ${ARG_FOLDERS})
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND header_patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    if(sources)
        file(GLOB headers CONFIGURE_DEPENDS ${header_patterns})
        add_library(${name} STATIC ${sources} ${headers})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
        target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
        target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/..)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        target_compile_definitions(${name} INTERFACE QT_NO_KEYWORDS)
    endif()
    add_library(ostrel::${name} ALIAS ${name})
endfunction()

# ostrel_test(NAME LABEL unit|integration|ui SOURCES files... [LIBS targets...] [ENV k=v...]
#             [NO_KEYRING])
# One QtTest executable per suite, registered with CTest under its label. It runs in a D-Bus
# session with a fresh Secret Service keyring of its own, unless NO_KEYRING.
function(ostrel_test name)
    cmake_parse_arguments(ARG "NO_KEYRING" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS
        OSTREL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
        OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_NO_KEYRING)
        add_test(NAME ${name} COMMAND ${name})
    else()
        # Each test has a bus and a Secret Service keyring of its own.
        add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/keyring-session
            $<TARGET_FILE:${name}>)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
    # tests-<label> builds every suite of one label (see tests/CMakeLists.txt).
    set_property(GLOBAL APPEND PROPERTY OSTREL_TESTS_${ARG_LABEL} ${name})
    if(ARG_ENV)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
    endif()
endfunction()

# ostrel_bench(NAME SOURCES files... [LIBS targets...])
function(ostrel_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
endfunction()

# ostrel_fuzz(NAME SOURCES files... [LIBS targets...])
# A libFuzzer target; scripts/test runs each one for a fixed time.
function(ostrel_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Seeds live in fuzz/<name>/corpus; the run's findings go to a scratch copy in the build.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    set(seeds "")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
        set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    endif()
    add_test(NAME fuzz_${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                $<TARGET_FILE:${name}> -max_total_time=${OSTREL_FUZZ_SECONDS} -timeout=10
                -rss_limit_mb=4096 -print_final_stats=1 ${corpus} ${seeds})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600
        FIXTURES_REQUIRED fuzz_corpus_${name})
    add_test(NAME fuzz_${name}_corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
    set_tests_properties(fuzz_${name}_corpus PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_corpus_${name})
endfunction()

# Adds every direct subfolder of the calling folder that has its own CMakeLists.txt.
function(ostrel_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# Every target of the build that compiles C++ uses the one precompiled header of ostrel_pch,
# unless it sets OSTREL_NO_PRECOMPILE. A target whose options make the header unusable (GCC
# checks them) parses the headers itself, which is only slower.
function(ostrel_precompile_all)
    if(NOT OSTREL_PRECOMPILE)
        return()
    endif()
    # Written only when its content changes: a new file under the same content would make every
    # configure (each scripts/run) rebuild the precompiled header and everything that uses it.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/ostrel_pch.cpp
        CONTENT "// Only the precompiled header is of use.\n")
    add_library(ostrel_pch STATIC ${CMAKE_BINARY_DIR}/ostrel_pch.cpp)
    set_target_properties(ostrel_pch PROPERTIES AUTOMOC OFF)
    # Only what every target defines: a macro the header was made with must be defined alike
    # wherever it is used. Qt's widgets come with the platform layer, below everything else.
    target_link_libraries(ostrel_pch PRIVATE Qt6::Widgets QCoro6::Core)
    target_compile_definitions(ostrel_pch PRIVATE QT_NO_KEYWORDS)
    target_precompile_headers(ostrel_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/Precompiled.h)
    set(pending ${PROJECT_SOURCE_DIR})
    while(pending)
        list(POP_FRONT pending dir)
        get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND pending ${children})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            get_target_property(opted_out ${target} OSTREL_NO_PRECOMPILE)
            if(target STREQUAL "ostrel_pch" OR opted_out
               OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            target_precompile_headers(${target} REUSE_FROM ostrel_pch)
        endforeach()
    endwhile()
endfunction()
