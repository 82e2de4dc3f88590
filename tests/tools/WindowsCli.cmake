# SPDX-License-Identifier: MIT
# Runs the Windows quendle.exe through the emulator on the bundled sample: the SRT file and
# the echo must be the same bytes as on every other platform.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(
    COMMAND ${EMULATOR} ${QUENDLE} srt ${SAMPLE} ${WORK}/sample.srt
    OUTPUT_FILE ${WORK}/sample.echo
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "quendle.exe srt exited with ${result}")
endif()
foreach(kind srt echo)
    file(READ ${WORK}/sample.${kind} actual HEX)
    file(READ ${DATA}/sample.${kind} expected HEX)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "sample.${kind} differs from the golden file")
    endif()
endforeach()
execute_process(
    COMMAND ${EMULATOR} ${QUENDLE} pcr ${DATA}/ts/small.ts
    OUTPUT_FILE ${WORK}/small.pcr
    RESULT_VARIABLE result)
file(READ ${WORK}/small.pcr actual HEX)
file(READ ${DATA}/ts/small.pcr.out expected HEX)
if(NOT result EQUAL 0 OR NOT actual STREQUAL expected)
    message(FATAL_ERROR "quendle.exe pcr gave other output (exit ${result})")
endif()
# The clock check's report, JSON digits included, is the same as on Linux. small.ts has a
# variable bitrate and no fault; cbr-pcr120.ts breaks the interval limits.
foreach(case small:0 cbr-pcr120:1)
    string(REPLACE ":" ";" case "${case}")
    list(GET case 0 stream)
    list(GET case 1 status)
    execute_process(
        COMMAND ${EMULATOR} ${QUENDLE} pcr --check --json -
        INPUT_FILE ${DATA}/ts/${stream}.ts
        OUTPUT_FILE ${WORK}/${stream}.check.json
        RESULT_VARIABLE result)
    file(READ ${WORK}/${stream}.check.json actual HEX)
    file(READ ${DATA}/ts/${stream}.check.json expected HEX)
    if(NOT result EQUAL status OR NOT actual STREQUAL expected)
        message(FATAL_ERROR "quendle.exe pcr --check gave another report for ${stream} (exit ${result})")
    endif()
endforeach()
message(STATUS "4 passed, 0 failed")
