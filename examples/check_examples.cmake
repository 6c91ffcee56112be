# Runs the two examples on sample rasters the tool writes and checks what
# they report.
#
#   cmake -DTOOL=fz-tiepoints -DWINDOWS=match_windows -DDATASET=match_dataset
#         -DMODE=run|refuse -P check_examples.cmake
#
# run: the dataset example over three sample rasters writes a CSV with
# accepted points and prints each pair's model; the window example, given an
# accepted point of that CSV and a search window centred a few pixels off
# it, finds it again. refuse: missing arguments end with status 2; missing
# rasters, an unwritable CSV, hostile factors and positions and rasters too
# large to hold with status 1 (or 0) and the status message.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/CheckHelpers.cmake)

make_check_folder(fz_examples_check)
run_program(${TOOL} --write-sample "${folder}" --sample-size 512 --sample-rasters 3)
expect("writing the sample failed" status EQUAL 0)
set(rasters "${folder}/sample_00.tif" "${folder}/sample_01.tif" "${folder}/sample_02.tif")

if(MODE STREQUAL "run")
  run_program(${DATASET} "${folder}/points.csv" ${rasters})
  expect("the dataset example failed" status EQUAL 0)
  expect("no pair with its status" out MATCHES "sample_0[0-9].tif: [1-9][0-9]* of [0-9]+ points accepted, status ok\n")
  expect("no fitted model" out MATCHES "\n  affine model: shift \\([^)]*\\) px, [^\n]*RMSE 0\\.[0-9]+ px")
  file(STRINGS "${folder}/points.csv" accepted REGEX ",accepted,")
  list(LENGTH accepted count)
  expect("no accepted row in the CSV file" count GREATER 0)

  # An accepted point looked for again by the window example, at factor 2:
  # one whose template lies inside the first raster and whose search window,
  # centred 20 and -14 pixels off the match, inside the second (the example
  # cuts whole windows, and the dataset run cuts them to the raster).
  set(picked FALSE)
  foreach(row IN LISTS accepted)
    if(NOT row MATCHES "^\"([^\"]+)\",\"([^\"]+)\",[0-9]+,([0-9]+)\\.[0-9]+,([0-9]+)\\.[0-9]+,(([0-9]+)\\.[0-9]+),(([0-9]+)\\.[0-9]+),")
      continue()
    endif()
    if(CMAKE_MATCH_3 GREATER_EQUAL 64 AND CMAKE_MATCH_3 LESS_EQUAL 448
       AND CMAKE_MATCH_4 GREATER_EQUAL 64 AND CMAKE_MATCH_4 LESS_EQUAL 448
       AND CMAKE_MATCH_6 GREATER_EQUAL 150 AND CMAKE_MATCH_6 LESS_EQUAL 340
       AND CMAKE_MATCH_8 GREATER_EQUAL 160 AND CMAKE_MATCH_8 LESS_EQUAL 350)
      set(first "${CMAKE_MATCH_1}")
      set(second "${CMAKE_MATCH_2}")
      set(x1 "${CMAKE_MATCH_3}")
      set(y1 "${CMAKE_MATCH_4}")
      set(x2 "${CMAKE_MATCH_5}")
      set(y2 "${CMAKE_MATCH_7}")
      set(whole_x "${CMAKE_MATCH_6}")
      set(whole_y "${CMAKE_MATCH_8}")
      set(picked TRUE)
      break()
    endif()
  endforeach()
  expect("no accepted point well inside both rasters" picked)

  # Both matchers must find it within about a pixel of the dataset's match.
  math(EXPR search_x "${whole_x} + 20")
  math(EXPR search_y "${whole_y} - 14")
  run_program(${WINDOWS} "${first}" "${second}" 2 ${x1} ${y1} ${search_x} ${search_y})
  expect("the window example failed" status EQUAL 0)
  string(REGEX MATCHALL "found at \\(-?[0-9.]+, -?[0-9.]+\\)" found "${out}")
  list(LENGTH found count)
  expect("not both matchers found the point" count EQUAL 2)
  math(EXPR low_x "${whole_x} - 1")
  math(EXPR high_x "${whole_x} + 2")
  math(EXPR low_y "${whole_y} - 1")
  math(EXPR high_y "${whole_y} + 2")
  foreach(line IN LISTS found)
    string(REGEX MATCH "\\((-?[0-9.]+), (-?[0-9.]+)\\)" pair "${line}")
    set(near FALSE)
    if(CMAKE_MATCH_1 GREATER low_x AND CMAKE_MATCH_1 LESS high_x
       AND CMAKE_MATCH_2 GREATER low_y AND CMAKE_MATCH_2 LESS high_y)
      set(near TRUE)
    endif()
    expect("${line}: not within a pixel of (${x2}, ${y2})" near)
  endforeach()

elseif(MODE STREQUAL "refuse")
  run_program(${DATASET} "${folder}/points.csv" "${folder}/sample_00.tif")
  expect("a single raster was not refused" status EQUAL 2)
  expect("no usage line" err MATCHES "usage: match_dataset")
  run_program(${WINDOWS} "${folder}/sample_00.tif")
  expect("a single raster was not refused" status EQUAL 2)
  run_program(${DATASET} "${folder}/points.csv" no_such_raster_1.tif no_such_raster_2.tif)
  expect("a missing raster was not status 1" status EQUAL 1)
  expect("no status message of the missing raster" err MATCHES "^match_dataset: plan: not found: [^\n]*no_such_raster_1.tif")
  run_program(${DATASET} "${folder}/no/such/points.csv" ${rasters})
  expect("an unwritable CSV was not status 1" status EQUAL 1)
  expect("no status message of the CSV" err MATCHES "^match_dataset: csv: cannot write: ")
  run_program(${WINDOWS} no_such_raster_1.tif "${folder}/sample_00.tif")
  expect("a missing raster was not status 1" status EQUAL 1)
  expect("no message of the open" err MATCHES "cannot open no_such_raster_1.tif")
  # Hostile factors and positions: status 0 or 1, never a signal or an
  # exception escaping (execute_process gives those as text).
  foreach(args "nan" "-1" "0" "inf" "1e300" "1e-300" "2;nan;nan" "2;1e308;1e308"
               "2;-1e308;5" "2;100;100;1e300;-1e300")
    run_program(${WINDOWS} "${folder}/sample_00.tif" "${folder}/sample_01.tif" ${args})
    expect("match_windows ${args}: status ${status}, neither 0 nor 1" status MATCHES "^[01]$")
  endforeach()
  # Rasters far too large to hold (sparse files of 200000 x 200000 pixels):
  # the dataset example prints the run's out-of-memory status and ends with
  # status 1, not on an uncaught std::bad_alloc.
  make_huge_rasters()
  run_program(${DATASET} "${folder}/huge.csv" "${folder}/huge1.tif" "${folder}/huge2.tif")
  expect("rasters too large to hold were not status 1" status EQUAL 1)
  expect("no out-of-memory status" err MATCHES "^match_dataset: run: out of memory: [^\n]*huge1.tif")

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
file(REMOVE_RECURSE "${folder}")
