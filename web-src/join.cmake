# Joins script parts into one served file: each part verbatim after a line
# naming it, a blank line between parts. With BOUNDS (the settings' bounds
# tables, under the source dir, "|" between them), the bounds made from them
# come first, after a line naming the tables. The output
# is rewritten only when its bytes change, so the web app is embedded again
# only then.
#   cmake -DTOP=<source dir> -DFROM=<folder under it> -DPARTS=<a.js|b.js> [-DBOUNDS=<a.def|b.def>] -DOUT=<file> -P join.cmake
string(REPLACE "|" ";" parts "${PARTS}")
set(text "")
set(first TRUE)
if(BOUNDS)
  include(${CMAKE_CURRENT_LIST_DIR}/bounds.cmake)
  string(REPLACE "|" ";" tables "${BOUNDS}")
  list(JOIN tables " " names)
  list(TRANSFORM tables PREPEND ${TOP}/)
  orvane_bounds_js("${tables}" made)
  string(APPEND text "// ==== ${names} ====\n" "${made}")
  set(first FALSE)
endif()
foreach(p IN LISTS parts)
  file(READ ${TOP}/${FROM}/${p} body)
  if(NOT first)
    string(APPEND text "\n")
  endif()
  set(first FALSE)
  string(APPEND text "// ==== ${FROM}/${p} ====\n" "${body}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
