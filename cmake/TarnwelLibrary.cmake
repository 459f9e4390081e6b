# One library per src/ folder (a folder may split off its wire binding, the
# *_codec target), and a check that the code keeps to the graph they declare.
#
# tarnwel_library(<name> SOURCES <.cc files> HEADERS <.h files>
#                 DEPS <targets> PRIVATE_DEPS <targets> EXTRA_FILES <files>)
#   A static library (an interface target when it has no source) whose
#   headers are found from src/. SOURCES and HEADERS are the files it owns;
#   DEPS and PRIVATE_DEPS are the only libraries its files may include.
#   EXTRA_FILES are files of the folder built elsewhere (a program's entry)
#   that keep to the same graph.
#
# tarnwel_write_include_graph(<manifest>)
#   After every library is declared: writes what check_include_graph.cmake
#   reads (owners of headers, what each library may reach).

function(tarnwel_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;HEADERS;DEPS;PRIVATE_DEPS;EXTRA_FILES" ${ARGN})
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS} tarnwel_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${arg_DEPS} ${arg_PRIVATE_DEPS})
  endif()
  set(files "")
  foreach(f IN LISTS arg_SOURCES arg_HEADERS arg_EXTRA_FILES)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TARNWEL_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY TARNWEL_FILES_${name} ${files})
  set_property(GLOBAL PROPERTY TARNWEL_DEPS_${name} ${arg_DEPS} ${arg_PRIVATE_DEPS})
endfunction()

# Every library `lib` may reach through DEPS and PRIVATE_DEPS, itself included.
function(tarnwel_reachable lib out)
  set(seen ${lib})
  set(queue ${lib})
  while(queue)
    list(POP_FRONT queue current)
    get_property(deps GLOBAL PROPERTY TARNWEL_DEPS_${current})
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(tarnwel_write_include_graph manifest)
  get_property(libs GLOBAL PROPERTY TARNWEL_LIBRARIES)
  set(text "set(TARNWEL_ROOT \"${PROJECT_SOURCE_DIR}/src\")\nset(TARNWEL_LIBS \"${libs}\")\n")
  foreach(lib IN LISTS libs)
    get_property(files GLOBAL PROPERTY TARNWEL_FILES_${lib})
    tarnwel_reachable(${lib} reach)
    set(boost FALSE)
    if("Boost::headers" IN_LIST reach)
      set(boost TRUE)
    endif()
    string(APPEND text "set(TARNWEL_FILES_${lib} \"${files}\")\n")
    string(APPEND text "set(TARNWEL_ALLOWED_${lib} \"${reach}\")\n")
    string(APPEND text "set(TARNWEL_BOOST_${lib} ${boost})\n")
    foreach(f IN LISTS files)
      if(f MATCHES "\\.h$")
        string(APPEND text "set(\"TARNWEL_OWNER_${f}\" ${lib})\n")
      endif()
    endforeach()
  endforeach()
  file(GENERATE OUTPUT ${manifest} CONTENT "${text}")
endfunction()
