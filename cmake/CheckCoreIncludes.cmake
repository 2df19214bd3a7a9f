# cmake -DFOLDER=name -DGRAPH=folder_graph.cmake -DFILES="a.cpp;b.h" -DSTAMP=file -P ...
# Fails when one of FILES (the files of core/FOLDER) includes a header of a core folder that
# FOLDER does not reach through the DEPENDS lists in GRAPH, naming each such line, or when the
# DEPENDS lists form a cycle through FOLDER. Writes STAMP when all is well.
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})

set(reach ${FOLDER})
set(queue ${FOLDER})
while(queue)
  list(POP_FRONT queue current)
  foreach(dep IN LISTS depends_${current})
    if(dep STREQUAL FOLDER)
      message(FATAL_ERROR "core/${FOLDER} depends on itself through core/${current}: core folders must form no cycle")
    endif()
    if(NOT dep IN_LIST reach)
      list(APPEND reach ${dep})
      list(APPEND queue ${dep})
    endif()
  endforeach()
endwhile()

set(wrong "")
foreach(file IN LISTS FILES)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]core/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "core/([A-Za-z0-9_]+)/" _ "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST reach)
      string(STRIP "${line}" line)
      string(APPEND wrong "\n  ${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(REMOVE_ITEM reach ${FOLDER})
  string(REPLACE ";" ", " reach "${reach}")
  if(NOT reach)
    set(reach "no other core folder")
  endif()
  message(FATAL_ERROR "core/${FOLDER} builds only on: ${reach}.${wrong}\n"
    "Include one of those, or add the folder to DEPENDS in core/${FOLDER}/CMakeLists.txt if the "
    "edge belongs there (core/README.md shows the graph, which must stay without cycles).")
endif()
file(TOUCH ${STAMP})
