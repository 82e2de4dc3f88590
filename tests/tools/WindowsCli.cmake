# Runs the Windows quendle.exe through the emulator on the bundled sample: the SRT file and
# the echo must be the same bytes as on every other platform.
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
message(STATUS "2 passed, 0 failed")
