# Runs fz-tiepoints the way its users do and checks its statuses, messages
# and outputs.
#
#   cmake -DPROGRAM=path/to/fz-tiepoints -DMODE=sample|usage|outputs|dataset -P check_tool.cmake
#
# sample: the embedded default job, which must meet its targets and write
# every output. usage: bad arguments end with status 2 and one line naming
# the flag. outputs: an output that cannot be written ends with status 1
# before any work. dataset: rasters the test writes, more of them than
# --max-open, a raster with no overlap, a raster without georeferencing and
# --min-matches.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/CheckHelpers.cmake)

# One line on stderr, naming `flag`.
function(expect_one_line flag)
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  expect("more than one line on stderr" lines EQUAL 1)
  string(FIND "${err}" "${flag}" at)
  expect("the message does not name ${flag}" at GREATER -1)
endfunction()

make_check_folder(fz_tool_check)

# The small sample the dataset checks run on: 512-pixel rasters, windows to
# fit their overlaps.
set(small --template 64 --search 96 --grid 5x5 --threads 2)

if(MODE STREQUAL "sample")
  run_program(${PROGRAM} --sample "${folder}/run" --threads 2)
  expect("the default job failed" status EQUAL 0)
  string(REGEX MATCH "tie points against the truth: [0-9]+ of [0-9]+ accepted \\(([0-9.]+) %\\), error median ([0-9.]+) px"
         line "${out}")
  expect("no tie-point error line" line)
  set(share ${CMAKE_MATCH_1})
  set(median ${CMAKE_MATCH_2})
  expect("fewer than 95 % accepted: ${share}" share GREATER_EQUAL 95)
  expect("median error not under 0.1 px: ${median}" median LESS 0.1)
  string(REGEX MATCH "co-registered rasters against the truth: RMSE ([0-9.]+) px[^\n]* over ([0-9]+) points"
         line "${out}")
  expect("no co-registration line" line)
  expect("co-registration RMSE not under 0.2 px: ${CMAKE_MATCH_1}" CMAKE_MATCH_1 LESS 0.2)
  expect("co-registration measured on no point" CMAKE_MATCH_2 GREATER 100)
  expect("no dataset summary" err MATCHES "dataset: 4 rasters, 6 pairs")
  file(STRINGS "${folder}/run/tie_points.csv" header LIMIT_COUNT 1)
  expect("the CSV does not start with its header" header STREQUAL
         "first_raster,second_raster,point,x1,y1,x2,y2,map_x1,map_y1,map_x2,map_y2,coefficient,status,residual,sigma_x,sigma_y")
  file(GLOB vrts "${folder}/run/gcp/*.vrt")
  file(GLOB warped "${folder}/run/warped/*.tif")
  list(LENGTH vrts vrt_count)
  list(LENGTH warped warped_count)
  expect("not a VRT per pair" vrt_count EQUAL 6)
  expect("not a warped raster per pair" warped_count EQUAL 6)
  expect("no vector file" EXISTS "${folder}/run/tie_points.gpkg")
  expect("no picture" EXISTS "${folder}/run/tie_points.png")
  # With no argument at all the sample goes to a temporary folder, which
  # the tool names with its size and the command that removes it.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${folder} ${PROGRAM}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("the sample with no argument failed" status EQUAL 0)
  string(REGEX MATCH "stay in ([^ \n]+) until you remove it: rm -r ([^ \n]+)" line "${out}")
  expect("no line naming the temporary folder and its removal" line)
  set(temporary "${CMAKE_MATCH_1}")
  expect("the folder named is not the one to remove" CMAKE_MATCH_2 STREQUAL temporary)
  expect("the temporary folder is not under TMPDIR: ${temporary}" temporary MATCHES "^${folder}/")
  expect("the temporary folder holds no CSV" EXISTS "${temporary}/tie_points.csv")

elseif(MODE STREQUAL "usage")
  # Each case: the arguments, then the flag the message must name.
  # Each case: the arguments, separated by commas, then the flag the message
  # must name.
  set(cases
    "--bogus|--bogus"
    "--grid,1000000x1000000|--grid"
    "--grid,1001x1000|--grid"
    "--grid,ten|--grid"
    "--threads,-1|--threads"
    "--threads,many|--threads"
    "--max-open,1|--max-open"
    "--template,200,--search,100|--template"
    "--model,cubic|--model"
    "--resampling,bogus|--resampling"
    "--sample-size,100000|--sample-size"
    "--factor,nan|--factor"
    "--threshold,nan|--threshold"
    "--tolerance,nan|--tolerance"
    "--matcher,bogus,a.tif,b.tif|--matcher"
    "--chain,lsmx,a.tif,b.tif|--chain"
    "--matcher,lsm,--chain,lsm,a.tif,b.tif|--chain"
    "--band,0,a.tif,b.tif|--band"
    "--band,x,a.tif,b.tif|--band"
    "--max-invalid,2,a.tif,b.tif|--max-invalid"
    "--mask,m.tif,a.tif,b.tif|--mask"
    "--vector,out.xyz,a.tif,b.tif|--vector"
    "--png,out.jpg,a.tif,b.tif|--png"
    "--sample,${folder}/s,a.tif,b.tif|--sample"
    "one.tif|rasters"
    "--quiet,one.tif,./one.tif|rasters"
    "--csv,${folder}/points.csv|no rasters"
    "--list,${folder}/empty.lst,--csv,${folder}/points.csv|no rasters")
  # A list that names no raster (a search that found none): no sample run
  # into the user's outputs.
  file(WRITE "${folder}/empty.lst" "# nothing found\n")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 1 flag)
    list(GET parts 0 arguments)
    string(REPLACE "," ";" arguments "${arguments}")
    run_program(${PROGRAM} ${arguments})
    expect("'${case}' was not refused as usage" status EQUAL 2)
    expect_one_line("${flag}")
  endforeach()
  expect("a run without rasters wrote the CSV" NOT EXISTS "${folder}/points.csv")
  run_program(${PROGRAM} --help)
  expect("--help failed" status EQUAL 0)
  expect("--help shows no usage" out MATCHES "Usage: fz-tiepoints")
  run_program(${PROGRAM} --version)
  expect("--version failed" status EQUAL 0)
  expect("--version shows no version" out MATCHES "^fz-tiepoints [0-9]+\\.[0-9]+")
  run_program(${PROGRAM} --help)
  string(REGEX REPLACE "[ \n]+" " " help "${out}")
  expect("--help does not say exit 3 covers a missing VRT" help MATCHES "cannot carry the VRT or warp asked")
  expect("--help does not say exit 3 covers no pair" help MATCHES "no pair to match at all")

elseif(MODE STREQUAL "outputs")
  run_program(${PROGRAM} --write-sample "${folder}/data" --sample-size 512 --sample-rasters 2)
  expect("writing the sample failed" status EQUAL 0)
  set(rasters "${folder}/data/sample_00.tif" "${folder}/data/sample_01.tif")
  file(MAKE_DIRECTORY "${folder}/a_folder.png")
  file(WRITE "${folder}/a_file" "")
  foreach(case "--csv;${folder}/no/such/points.csv" "--vector;${folder}/no/such/points.gpkg"
          "--png;${folder}/a_folder.png" "--png;${folder}/no/such/picture.png"
          "--vrt;${folder}/a_file" "--warp;${folder}/a_file/warped")
    list(GET case 0 flag)
    run_program(${PROGRAM} ${rasters} ${small} ${case})
    expect("${case}: an unwritable output was not refused" status EQUAL 1)
    expect_one_line("${flag}")
    string(FIND "${err}" "dataset:" summary)
    expect("${case}: work was done before the refusal" summary EQUAL -1)
  endforeach()
  run_program(${PROGRAM} ${rasters} ${small} --csv - --quiet)
  expect("the CSV on stdout failed" status EQUAL 0)
  expect("stdout holds more than the CSV" out MATCHES "^first_raster,[^\n]*\n(\"[^\n]*,accepted,[^\n]*\n|\"[^\n]*\n)+$")
  string(LENGTH "${err}" printed)
  expect("--quiet printed" printed EQUAL 0)
  # Vector formats by their extension; GeoJSON has no transactions to commit.
  foreach(name points.geojson points.json points.shp points.gpkg)
    run_program(${PROGRAM} ${rasters} ${small} --quiet --vector "${folder}/${name}")
    expect("--vector ${name} failed" status EQUAL 0)
    expect("no ${name}" EXISTS "${folder}/${name}")
  endforeach()
  expect("points.shp is no shapefile" EXISTS "${folder}/points.shx")
  # A run that fails makes no folder; one whose pair is too weak for GCPs
  # writes none and says so in its status.
  run_program(${PROGRAM} no_such_raster_1.tif no_such_raster_2.tif --vrt "${folder}/gcp" --warp "${folder}/warped")
  expect("a missing raster was not exit 1" status EQUAL 1)
  expect("a failed run left a folder" NOT EXISTS "${folder}/gcp")
  run_program(${PROGRAM} ${rasters} --template 64 --search 96 --grid 1x1 --threads 2
              --vrt "${folder}/gcp" --warp "${folder}/warped")
  expect("a VRT and warp not written was not exit 3" status EQUAL 3)
  expect("no message of the VRTs not written" err MATCHES "cannot carry GCPs \\(fewer than 3")
  expect("a run that wrote no VRT made its folder" NOT EXISTS "${folder}/gcp")
  expect("a run that wrote no warp made its folder" NOT EXISTS "${folder}/warped")
  # A pair the last run wrote and this one did not: removed, with a note;
  # files of other names stay.
  run_program(${PROGRAM} ${rasters} ${small} --vrt "${folder}/gcp")
  expect("the VRT run failed" status EQUAL 0)
  expect("no VRT written" EXISTS "${folder}/gcp/sample_01_on_sample_00.vrt")
  expect("the summary does not name the VRTs written" err MATCHES "written: 1 VRTs in")
  file(WRITE "${folder}/gcp/mine.vrt" "")
  file(WRITE "${folder}/gcp/sample_00_on_sample_01.vrt" "")
  file(WRITE "${folder}/gcp/other_on_sample_00.vrt" "")
  run_program(${PROGRAM} ${rasters} --template 64 --search 96 --grid 1x1 --threads 2 --vrt "${folder}/gcp")
  expect("a weak pair was not exit 3" status EQUAL 3)
  expect("the last run's VRT stayed" NOT EXISTS "${folder}/gcp/sample_01_on_sample_00.vrt")
  expect("no note of the VRT removed" err MATCHES "removed [^\n]*sample_01_on_sample_00.vrt")
  foreach(name mine sample_00_on_sample_01 other_on_sample_00)
    expect("${name}.vrt, no name of this run's, was removed" EXISTS "${folder}/gcp/${name}.vrt")
  endforeach()

elseif(MODE STREQUAL "dataset")
  run_program(${PROGRAM} --write-sample "${folder}/data" --sample-size 512 --sample-rasters 6)
  expect("writing the sample failed" status EQUAL 0)
  file(GLOB rasters "${folder}/data/sample_*.tif")
  # The same CSV, byte for byte, whatever the threads and the working set.
  foreach(run "1;2" "3;2" "8;2" "1;8" "3;8" "8;8")
    list(GET run 0 threads)
    list(GET run 1 open)
    run_program(${PROGRAM} ${rasters} --template 64 --search 96 --grid 5x5 --threads ${threads}
                --max-open ${open} --quiet --csv "${folder}/order_${threads}_${open}.csv")
    expect("the run on ${threads} threads failed" status EQUAL 0)
    file(SHA256 "${folder}/order_${threads}_${open}.csv" digest)
    if(NOT first_digest)
      set(first_digest ${digest})
    endif()
    expect("the CSV of ${threads} threads, --max-open ${open} differs" digest STREQUAL first_digest)
  endforeach()
  # The default --max-open counts the cores the process may use, as
  # --threads 0 does: 4 images on one core, not 2 per hardware thread.
  find_program(TASKSET taskset)
  if(TASKSET)
    execute_process(COMMAND ${TASKSET} -c 0 ${PROGRAM} ${rasters} ${small}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect("the run on one core failed" status EQUAL 0)
    expect("the default working set passed 2 per core (at least 4)" err MATCHES "at most [1-4] images open")
  endif()
  # More rasters than images open.
  run_program(${PROGRAM} ${rasters} ${small} --max-open 2 --csv "${folder}/points.csv")
  expect("the dataset run failed" status EQUAL 0)
  expect("the working set grew past --max-open" err MATCHES "at most 2 images open")
  expect("not the dataset's pairs" err MATCHES "dataset: 6 rasters, [1-9][0-9]* pairs")
  string(REGEX MATCH "dataset: [^\n]*accepted" in_memory "${err}")
  # Read from the files instead: the same points accepted.
  run_program(${PROGRAM} ${rasters} ${small} --read files)
  expect("the run reading the files failed" status EQUAL 0)
  string(REGEX MATCH "dataset: [^\n]*accepted" from_files "${err}")
  expect("reading the files changed the result" in_memory STREQUAL from_files)
  # A raster that lies far from the others: a note, and with it alone, no
  # pair to match.
  execute_process(COMMAND gdal_translate -q -a_ullr 700000 5000000 700512 4999488
                          "${folder}/data/sample_02.tif" "${folder}/far.tif"
                  RESULT_VARIABLE moved)
  expect("gdal_translate failed" moved EQUAL 0)
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/data/sample_01.tif" "${folder}/far.tif" ${small})
  expect("a raster with no overlap stopped the run" status EQUAL 0)
  expect("no note of the raster with no overlap" err MATCHES "far.tif\" overlaps no other raster")
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/far.tif" ${small} --min-matches 0)
  expect("a dataset with no overlap was not exit 3" status EQUAL 3)
  expect("no message of the missing overlap" err MATCHES "no two rasters overlap[^\n]*no pair")
  string(FIND "${err}" "fewer than --min-matches" at)
  expect("no pair told as fewer than --min-matches" at EQUAL -1)
  # The same raster twice, once by another name: matched once, with a note.
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/data/sample_01.tif"
              "${folder}/data/../data/sample_00.tif" ${small})
  expect("a raster named twice failed" status EQUAL 0)
  expect("no note of the raster named twice" err MATCHES "sample_00.tif\" again: matched once")
  expect("a raster named twice was matched" err MATCHES "dataset: 2 rasters, 1 pairs")
  # A geotransform without a CRS beside a raster with one (here in
  # degrees): refused, naming it, not taken to share the other's CRS.
  execute_process(COMMAND gdal_translate -q -of VRT -a_srs EPSG:4326 -a_ullr 10 50 10.01 49.99
                          "${folder}/data/sample_01.tif" "${folder}/data/degrees.vrt")
  execute_process(COMMAND gdal_translate -q -of VRT "${folder}/data/sample_01.tif"
                          "${folder}/data/no_crs.vrt")
  file(READ "${folder}/data/no_crs.vrt" vrt)
  string(REGEX REPLACE "<SRS[^<]*</SRS>" "" vrt "${vrt}")
  file(WRITE "${folder}/data/no_crs.vrt" "${vrt}")
  foreach(other sample_00.tif degrees.vrt)
    run_program(${PROGRAM} "${folder}/data/${other}" "${folder}/data/no_crs.vrt" ${small})
    expect("a raster without a CRS beside ${other} was not refused as a usage error" status EQUAL 2)
    expect_one_line("no_crs.vrt\" has a geotransform but no CRS")
  endforeach()
  # Broken georeferencing, each kind named with its raster, as a usage
  # error: a geotransform and the flaw it holds, the raster it is given.
  execute_process(COMMAND gdal_translate -q -of VRT "${folder}/data/sample_01.tif"
                          "${folder}/data/utm.vrt")
  foreach(case "zero_size|500000, 0, 0, 5000000, 0, 0|utm|pixel size of 0"
               "nan_size|500000, nan, 0, 5000000, 0, -1|utm|NaN pixel size"
               "infinite_size|500000, inf, 0, 5000000, 0, -1|utm|infinite pixel size"
               "singular|500000, 1, 1, 5000000, 1, 1|utm|singular geotransform"
               "infinite_origin|inf, 1, 0, 5000000, 0, -1|utm|infinite or NaN origin"
               "beyond_pole|10, 0.001, 0, 95, 0, -0.001|degrees|latitude 95, beyond 90")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 geotransform)
    list(GET case 2 base)
    list(GET case 3 flaw)
    file(READ "${folder}/data/${base}.vrt" vrt)
    string(REGEX REPLACE "<GeoTransform>[^<]*</GeoTransform>"
           "<GeoTransform>${geotransform}</GeoTransform>" vrt "${vrt}")
    file(WRITE "${folder}/data/${name}.vrt" "${vrt}")
    run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/data/${name}.vrt" ${small})
    expect("${name}: broken georeferencing was not refused as a usage error" status EQUAL 2)
    expect_one_line("${name}.vrt\"")
    string(FIND "${err}" "${flaw}" at)
    expect("${name}: the flaw is not named (${flaw})" at GREATER -1)
  endforeach()
  # Complex samples: said so, whether held in memory or read from the files.
  execute_process(COMMAND gdal_translate -q -ot CInt16 "${folder}/data/sample_01.tif"
                          "${folder}/complex.tif")
  foreach(read memory files)
    run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/complex.tif" ${small} --read ${read})
    expect("a complex raster was not exit 1 (--read ${read})" status EQUAL 1)
    expect_one_line("complex samples (CInt16), which are not supported")
  endforeach()
  # A raster without georeferencing, beside georeferenced ones.
  execute_process(COMMAND gdal_translate -q -of BMP "${folder}/data/sample_00.tif" "${folder}/plain.bmp")
  file(REMOVE "${folder}/plain.bmp.aux.xml")
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/plain.bmp" ${small})
  expect("a raster without georeferencing was not refused as a usage error" status EQUAL 2)
  expect_one_line("plain.bmp\" has no georeferencing")
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/plain.bmp" ${small} --pairs consecutive)
  expect("consecutive pairs failed" status EQUAL 0)
  expect("consecutive pairs matched nothing" err MATCHES "25 points, 25 accepted")
  # Too few accepted points.
  run_program(${PROGRAM} "${folder}/data/sample_00.tif" "${folder}/data/sample_01.tif" ${small} --min-matches 26)
  expect("--min-matches was not exit 3" status EQUAL 3)
  expect("no message naming --min-matches" err MATCHES "fewer than --min-matches 26")
  # Rasters far too large to hold whole (sparse files of 200000 x 200000
  # pixels, 40 GB each in memory): windows are read from the files instead,
  # with a note; asked to hold them, the tool refuses the raster.
  make_huge_rasters()
  run_program(${PROGRAM} "${folder}/huge1.tif" "${folder}/huge2.tif" ${small} --min-matches 0)
  expect("rasters too large to hold did not run from the files" status EQUAL 0)
  expect("no note of reading from the files" err MATCHES "note: reading windows from the files")
  run_program(${PROGRAM} "${folder}/huge1.tif" "${folder}/huge2.tif" ${small} --read memory)
  expect("a raster too large to hold was not exit 1" status EQUAL 1)
  expect_one_line("huge1.tif\" cannot be held in memory")
  run_program(${PROGRAM} no_such_raster_1.tif no_such_raster_2.tif)
  expect("a missing raster was not exit 1" status EQUAL 1)
  expect_one_line("no_such_raster_1.tif")

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
file(REMOVE_RECURSE "${folder}")
