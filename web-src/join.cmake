# Joins script parts into one served file: each part verbatim after a line
# naming it, a blank line between parts. The output is rewritten only when its
# bytes change, so the web app is embedded again only then.
#   cmake -DTOP=<source dir> -DFROM=<folder under it> -DPARTS=<a.js|b.js> -DOUT=<file> -P join.cmake
string(REPLACE "|" ";" parts "${PARTS}")
set(text "")
set(first TRUE)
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
