# Runs the tie-point example the way its users do and checks what it reports.
#
#   cmake -DPROGRAM=path/to/match_tie_points -DMODE=sample|files|refuse -P check_tie_points.cmake
#
# sample: the built-in sample pair, small. files: a pair written by the
# program, matched as two given files with the template matcher at factor 2.
# refuse: bad flags and missing files end with status 2 and 1, a grid beyond
# the address space with status 1 and a message.

function(run_program)
  execute_process(COMMAND ${PROGRAM} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(NOT ${ARGN})
    if(folder)
      file(REMOVE_RECURSE "${folder}")
    endif()
    message(FATAL_ERROR "${condition_text}\nstatus: ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

if(MODE STREQUAL "sample")
  run_program(--size 600)
  expect("the sample run failed" status EQUAL 0)
  expect("no summary line" out MATCHES "\nsummary: 100 points tried [^\n]* matched")
  expect("no error line" out MATCHES "\nerror against the known transform over [1-9]")
  # The least-squares matcher with its affine fit takes up what the rough
  # guess leaves of the turn and scale.
  run_program(--size 600 --matcher lsm --affine)
  expect("the least-squares run failed" status EQUAL 0)
  expect("the least-squares run matched too few points"
         out MATCHES "\nsummary: 100 points tried [^\n]*, (9[5-9]|100) matched")
  expect("the least-squares run is not within 0.05 pixel"
         out MATCHES "\nerror against [^\n]* RMSE 0\\.0[0-4]")

elseif(MODE STREQUAL "files")
  set(parent "$ENV{TMPDIR}")
  if(NOT parent)
    set(parent "/tmp")
  endif()
  string(RANDOM LENGTH 10 suffix)
  set(folder "${parent}/fz_tie_points_check.${suffix}")
  file(MAKE_DIRECTORY "${folder}")
  run_program(--write-sample "${folder}" --size 600)
  expect("writing the sample failed" status EQUAL 0)
  run_program("${folder}/first.tif" "${folder}/second.tif" --matcher template --factor 2
              --template 32 --search 64 --grid 4 --dx 4 --dy -3 --angle 2.5 --scale 1.01
              --csv "${folder}/points.csv")
  expect("the run on two files failed" status EQUAL 0)
  expect("no summary line" out MATCHES "(^|\n)summary: 16 points tried")
  file(STRINGS "${folder}/points.csv" accepted REGEX ",accepted$")
  list(LENGTH accepted count)
  expect("no accepted row in the CSV file" count GREATER 0)
  file(REMOVE_RECURSE "${folder}")

elseif(MODE STREQUAL "refuse")
  run_program(--matcher nonsense)
  expect("a bad flag value was not refused" status EQUAL 2)
  expect("no usage text" err MATCHES "usage: match_tie_points")
  run_program(one.tif)
  expect("a single raster was not refused" status EQUAL 2)
  run_program(no_such_raster_1.tif no_such_raster_2.tif)
  expect("a failed open was not reported" status EQUAL 1)
  # A grid far beyond what a 400 MB address space holds: a message and
  # status 1, not an abort. The sanitizers reserve more address space than
  # that for themselves, so their builds leave this out.
  if(NOT SANITIZED)
    execute_process(COMMAND sh -c "ulimit -v 400000 && exec \"$0\" --grid 10000x10000"
                            ${PROGRAM}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
    expect("a grid beyond the address space was not status 1" status EQUAL 1)
    expect("no message of the memory" err MATCHES "out of memory")
  endif()

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
