# Checks that every project include follows the declared library graph.
#
#   cmake -DMANIFEST=<file> -P check_include_graph.cmake
#
# The manifest (written at configure time by tarnwel_write_include_graph, or
# by hand for a fixture) sets:
#   TARNWEL_LIBS                 the library targets
#   TARNWEL_FILES_<lib>          the absolute paths of the files <lib> owns
#   TARNWEL_ALLOWED_<lib>        <lib> and every library it may reach
#   TARNWEL_BOOST_<lib>          TRUE when <lib> may include Boost
#   TARNWEL_OWNER_<path>         the library owning the header at <path>
#   TARNWEL_ROOT                 the folder quoted includes are relative to
# A quoted include "folder/name.h" must name a header owned by a library the
# including file's library may reach; <boost/...> only where Boost is
# declared. Every violation is listed; any violation fails the check.
cmake_minimum_required(VERSION 3.25)
if(NOT MANIFEST)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=<file> -P check_include_graph.cmake")
endif()
include(${MANIFEST})

set(violations "")
foreach(lib IN LISTS TARNWEL_LIBS)
  foreach(file IN LISTS TARNWEL_FILES_${lib})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header "${TARNWEL_ROOT}/${CMAKE_MATCH_1}")
        set(owner "${TARNWEL_OWNER_${header}}")
        if(NOT owner)
          list(APPEND violations "${file}: \"${CMAKE_MATCH_1}\" is not a header of any library")
        elseif(NOT owner IN_LIST TARNWEL_ALLOWED_${lib})
          list(APPEND violations
               "${file}: ${lib} includes \"${CMAKE_MATCH_1}\" of ${owner}, which it does not depend on")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<boost/" AND NOT TARNWEL_BOOST_${lib})
        list(APPEND violations "${file}: ${lib} includes Boost without declaring it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes outside the declared graph:\n  ${text}")
endif()
message(STATUS "include graph: every include follows the declared dependencies")
