# The graph check run on small drawn graphs: a sound one passes, and each fault fails naming what
# is wrong.
#   cmake -DCHECK=<CheckLibraryGraph.cmake> -DWORK_DIR=<scratch> -P LibraryGraphFaults.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${WORK_DIR}")

# A graph as cmake --graphviz draws it: `libraries` and `programs` are names, `links` are
# "from>to" pairs.
function(draw file libraries programs links)
  set(text "digraph \"Sample\" {\nnode [\n  fontsize = \"12\"\n];\n")
  set(n 0)
  foreach(kind IN ITEMS libraries programs)
    if(kind STREQUAL "libraries")
      set(shape octagon)
    else()
      set(shape egg)
    endif()
    foreach(name IN LISTS ${kind})
      set(id_${name} "node${n}")
      string(APPEND text "    \"node${n}\" [ label = \"${name}\", shape = ${shape} ];\n")
      math(EXPR n "${n} + 1")
    endforeach()
  endforeach()
  foreach(link IN LISTS links)
    string(REPLACE ">" ";" ends "${link}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    string(APPEND text "    \"${id_${from}}\" -> \"${id_${to}}\" [ style = dotted ] // ${from} -> ${to}\n")
  endforeach()
  file(WRITE "${file}" "${text}}\n")
endfunction()

# name | layers from the bottom up | libraries | programs | links | what the check says (empty:
# passes); lists are separated by commas.
set(cases
  "sound|low,mid,high|low,mid,high|tool|mid>low,high>low,high>mid,tool>high,tool>low|"
  "link up|low,mid,high|low,mid,high||mid>low,low>high|low links high, which stands above it"
  "cycle|a,b,c,d|a,b,c,d||b>a,c>b,d>c,b>d,d>a|link each other in a cycle: b, c, d$"
  "unplaced|low,high|low,high,stray||high>low,stray>low|stray has no place in the layer order"
  "stale layer|low,gone,high|low,high||high>low|names gone, which the tree does not build")

set(failures)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 layers)
  list(GET fields 2 libraries)
  list(GET fields 3 programs)
  list(GET fields 4 links)
  list(GET fields 5 expected)
  string(REPLACE "," ";" libraries "${libraries}")
  string(REPLACE "," ";" programs "${programs}")
  string(REPLACE "," ";" links "${links}")
  string(REPLACE " " "_" file "${name}")
  draw("${WORK_DIR}/${file}.dot" "${libraries}" "${programs}" "${links}")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DDOT=${WORK_DIR}/${file}.dot" "-DLAYERS=${layers}" -P "${CHECK}"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  if(expected STREQUAL "")
    if(failed)
      list(APPEND failures "${name}: should pass, but the check says\n${output}")
    endif()
  elseif(NOT failed)
    list(APPEND failures "${name}: should fail with \"${expected}\", but the check passed")
  elseif(NOT output MATCHES "${expected}")
    list(APPEND failures "${name}: should fail with \"${expected}\", but the check says\n${output}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
