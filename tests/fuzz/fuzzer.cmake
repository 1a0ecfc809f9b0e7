# Helpers of the fuzz targets, included by each target's CMakeLists.txt.
#
# lpc_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer executable under ASan and UBSan,
# made only when the compiler is a clang that links -fsanitize=fuzzer. Its own sources carry
# the coverage instrumentation; the firmware and the FAT kit carry it too in a tree configured
# with -DLPC_FUZZ=ON -DLPC_SANITIZE=ON (scripts/fuzz.sh does that). The simulator stays
# uninstrumented: its comparisons would cost most of the time and guide nothing.
#
# lpc_add_fuzz_replay(NAME SUITE LIBS ...): tests SUITE.Seeds and SUITE.Regressions of the
# normal run, which feed every file of corpus/ and regressions/ beside the calling
# CMakeLists.txt to LLVMFuzzerTestOneInput.
include_guard(GLOBAL)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT DEFINED LPC_HAVE_LIBFUZZER)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles(
        "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
        LPC_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
endif()

option(LPC_FUZZ "Instrument the firmware and the FAT kit for the fuzz targets (clang)" OFF)
if(LPC_FUZZ AND LPC_HAVE_LIBFUZZER)
    foreach(lib fw_host fatkit file_disk)
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
endif()

function(lpc_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT LPC_HAVE_LIBFUZZER)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

function(lpc_add_fuzz_replay name suite)
    cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
    lpc_add_test(${name} SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_test.cpp LIBS ${F_LIBS})
    target_compile_definitions(${name} PRIVATE FUZZ_INPUT_DIR="${CMAKE_CURRENT_SOURCE_DIR}" FUZZ_SUITE=${suite})
endfunction()
