# The helpers of the scripts that run the tool and the examples as their users
# do (tools/check_tool.cmake, examples/check_examples.cmake): a program run
# with its status and output kept, a condition that ends the check showing
# them, and a folder of the check's own.

# Runs the command given and sets `status`, `out` and `err` in the caller.
function(run_program)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Unless the condition (the arguments after `condition_text`, as if() takes
# them) holds, removes `folder` and ends the check with `condition_text` and
# the last program's status and output.
function(expect condition_text)
  if(NOT (${ARGN}))
    file(REMOVE_RECURSE "${folder}")
    message(FATAL_ERROR "${condition_text}\nstatus: ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

# Makes a new folder $TMPDIR/PREFIX.RANDOM (or under /tmp) and sets `folder`
# to it in the caller.
function(make_check_folder prefix)
  set(parent "$ENV{TMPDIR}")
  if(NOT parent)
    set(parent "/tmp")
  endif()
  string(RANDOM LENGTH 10 suffix)
  set(folder "${parent}/${prefix}.${suffix}" PARENT_SCOPE)
  file(MAKE_DIRECTORY "${parent}/${prefix}.${suffix}")
endfunction()

# Writes huge1.tif and huge2.tif into `folder`: sparse GeoTIFFs of 200000 x
# 200000 pixels (40 GB each once held), overlapping by 199900 px in EPSG:32632.
function(make_huge_rasters)
  foreach(n 1 2)
    math(EXPR east "500000 + 100 * ${n}")
    math(EXPR west "${east} + 200000")
    execute_process(COMMAND gdal_create -q -of GTiff -outsize 200000 200000 -ot Byte
                            -co SPARSE_OK=TRUE -co TILED=YES -a_srs EPSG:32632
                            -a_ullr ${east} 5200000 ${west} 5000000 "${folder}/huge${n}.tif"
                    RESULT_VARIABLE made)
    expect("gdal_create failed" made EQUAL 0)
  endforeach()
endfunction()
