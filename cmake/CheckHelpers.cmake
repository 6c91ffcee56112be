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
