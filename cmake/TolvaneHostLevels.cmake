# The host's own levels, lowest first: each folder of host/ includes only its
# own level's headers and those of the levels below it.
#   platform  SDL video and audio, input devices, the POSIX layer, text helpers
#   settings  config reader and writer, key map, keybinds, command line, ROM identity
#   session   frame loop, hotkeys, gamepads, overlays, pacing, presentation
#   program   desktop main, the launcher window and bridge, the in-game launcher, GL output
# A level that must reach up does so through a hook record in its own header
# that the level above fills (host/session/session_hooks.h).
set(TOLVANE_HOST_LEVELS platform settings session program)

# Sets out to the list of upward includes under host_dir ("file: includes
# header"), empty when there are none.
function(tolvane_host_level_errors host_dir out)
  set(errors "")
  list(LENGTH TOLVANE_HOST_LEVELS count)
  math(EXPR last "${count} - 1")
  foreach(rank RANGE ${last})
    list(GET TOLVANE_HOST_LEVELS ${rank} level)
    file(GLOB_RECURSE files ${host_dir}/${level}/*.cpp ${host_dir}/${level}/*.h)
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"host/")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "\"host/([^/\"]+)/")
          string(REGEX MATCH "\"[^\"]+\"" header "${line}")
          file(RELATIVE_PATH rel ${host_dir}/.. ${file})
          list(APPEND errors "${rel}: includes ${header}, which is in no level")
          continue()
        endif()
        list(FIND TOLVANE_HOST_LEVELS ${CMAKE_MATCH_1} dep_rank)
        if(dep_rank GREATER rank OR dep_rank LESS 0)
          string(REGEX MATCH "\"[^\"]+\"" header "${line}")
          file(RELATIVE_PATH rel ${host_dir}/.. ${file})
          list(APPEND errors "${rel} (${level}) includes ${header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

# Script mode (the build's check): cmake -DHOST_DIR=... -DSTAMP=... -P this file.
if(CMAKE_SCRIPT_MODE_FILE AND HOST_DIR)
  tolvane_host_level_errors(${HOST_DIR} errors)
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Host levels: a file includes a header of a higher level:\n  ${text}")
  endif()
  file(TOUCH ${STAMP})
endif()
