# The host's own levels, lowest first: each folder of host/ includes only its
# own level's headers and those of the levels below it.
#   platform  SDL video and audio, input devices, the POSIX layer, text helpers
#   settings  config reader and writer, key map, keybinds, command line, ROM identity
#   session   frame loop, hotkeys, gamepads, overlays, pacing, presentation
#   program   desktop main, the launcher window and bridge, the in-game launcher, GL output
# A level that must reach up does so through a hook record in its own header
# that the level above fills (host/session/session_hooks.h).
set(TOLVANE_HOST_LEVELS platform settings session program)

# The names an extern declaration line declares (variables and function
# pointers; a function's own declaration is left alone), into out.
function(tolvane_extern_names line out)
  set(names "")
  string(REGEX REPLACE "//.*$" "" line "${line}")
  string(REGEX REPLACE "=.*$" ";" line "${line}")
  if(line MATCHES "\\(\\*[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\)")
    list(APPEND names ${CMAKE_MATCH_1})
  elseif(NOT line MATCHES "\\(")
    string(REGEX REPLACE "\\[[^]]*\\]" "" line "${line}")
    string(REGEX REPLACE "[;{].*$" "" line "${line}")
    string(REPLACE "," ";" parts "${line}")
    foreach(part IN LISTS parts)
      if(part MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Sets out to the list of ways a file of host_dir reaches a higher level, empty
# when there are none:
#   - an include of a higher level's header ("file (level) includes header");
#   - an extern declaration by hand of a global that another host file owns.
#     A source file takes another file's global only through the header that
#     declares it, and no file declares a global of a higher level (that
#     would be the include check's way round).
function(tolvane_host_level_errors host_dir out)
  set(errors "")
  set(extern_decls "")   # "rank|file|name" of every extern declaration
  set(header_names "")   # names the headers declare extern, with their header
  set(definitions "")    # "rank|file|line" of top-level lines of the sources
  list(LENGTH TOLVANE_HOST_LEVELS count)
  math(EXPR last "${count} - 1")
  foreach(rank RANGE ${last})
    list(GET TOLVANE_HOST_LEVELS ${rank} level)
    file(GLOB_RECURSE files ${host_dir}/${level}/*.cpp ${host_dir}/${level}/*.h)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH rel ${host_dir}/.. ${file})
      file(STRINGS ${file} lines REGEX "^[ \t]*(#[ \t]*include[ \t]*\"host/|extern[ \t]+[^\" \t])|^[A-Za-z_]")
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*extern[ \t]")
          tolvane_extern_names("${line}" names)
          foreach(name IN LISTS names)
            list(APPEND extern_decls "${rank}|${rel}|${name}")
            if(file MATCHES "\\.h$")
              list(APPEND header_names "${name}|${rel}")
            endif()
          endforeach()
          continue()
        endif()
        if(NOT line MATCHES "^[ \t]*#")
          if(file MATCHES "\\.cpp$" AND NOT line MATCHES "^(static|using|namespace|typedef|return|struct|class|enum)[ \t]")
            string(REPLACE ";" "," line "${line}")
            list(APPEND definitions "${rank}|${rel}|${line}")
          endif()
          continue()
        endif()
        if(NOT line MATCHES "\"host/([^/\"]+)/")
          string(REGEX MATCH "\"[^\"]+\"" header "${line}")
          list(APPEND errors "${rel}: includes ${header}, which is in no level")
          continue()
        endif()
        list(FIND TOLVANE_HOST_LEVELS ${CMAKE_MATCH_1} dep_rank)
        if(dep_rank GREATER rank OR dep_rank LESS 0)
          string(REGEX MATCH "\"[^\"]+\"" header "${line}")
          list(APPEND errors "${rel} (${level}) includes ${header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  # Each extern declaration against the file that defines the name (a
  # top-level line of a source file naming it before "=", ";", "[", "{", ","
  # or, for a function pointer, ")(") and the header that declares it.
  foreach(decl IN LISTS extern_decls)
    string(REPLACE "|" ";" parts "${decl}")
    list(GET parts 0 rank)
    list(GET parts 1 rel)
    list(GET parts 2 name)
    list(GET TOLVANE_HOST_LEVELS ${rank} level)
    set(owner "")
    set(owner_rank "")
    foreach(def IN LISTS definitions)
      if(def MATCHES "^([0-9]+)\\|([^|]+)\\|(.*[ \t*&])?${name}([ \t]*(\\[|=|,|\\{|$)|[ \t]*\\)[ \t]*\\()")
        set(owner_rank ${CMAKE_MATCH_1})
        set(owner ${CMAKE_MATCH_2})
        break()
      endif()
    endforeach()
    set(header "")
    foreach(entry IN LISTS header_names)
      if(entry MATCHES "^${name}\\|(.+)$" AND NOT CMAKE_MATCH_1 STREQUAL rel)
        set(header ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
    if(owner AND owner_rank GREATER rank)
      list(GET TOLVANE_HOST_LEVELS ${owner_rank} owner_level)
      list(APPEND errors "${rel} (${level}) declares extern ${name}, a global of ${owner} (${owner_level})")
    elseif(rel MATCHES "\\.cpp$" AND (header OR (owner AND NOT owner STREQUAL rel)))
      if(header)
        list(APPEND errors "${rel} declares extern ${name} by hand: include ${header}, which declares it")
      else()
        list(APPEND errors "${rel} declares extern ${name} by hand, a global of ${owner}: declare it in a header of ${owner}")
      endif()
    endif()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

# Script mode (the build's check): cmake -DHOST_DIR=... -DSTAMP=... -P this file.
if(CMAKE_SCRIPT_MODE_FILE AND HOST_DIR)
  tolvane_host_level_errors(${HOST_DIR} errors)
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Host levels: a file reaches past its level:\n  ${text}")
  endif()
  file(TOUCH ${STAMP})
endif()
