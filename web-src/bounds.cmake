# The settings' bounds as the page script's first part: every row of the
# program's own tables (a bounds.def per package, one ORVANE_SETTING(...),
# ORVANE_DECIMAL(...) or ORVANE_LIMIT(...) per line, the shapes
# internal/base/bound.h gives) as what a settings change or an order may
# give, so that the page checks and marks a value by the very bounds the
# agent refuses it by. A line that is no comment and no row of these shapes
# fails the build.
#   orvane_bounds_js(<table files> <output variable>)
function(orvane_bounds_js tables out)
  set(whole "-?[0-9]+")
  set(decimal "-?[0-9]+\\.?[0-9]*")
  set(members "")
  foreach(table IN LISTS tables)
    file(STRINGS ${table} lines)
    set(rows 0)
    foreach(line IN LISTS lines)
      if(line STREQUAL "" OR line MATCHES "^//")
        continue()
      endif()
      # ORVANE_LIMIT(id, "path", min, max): a length, or an order's number.
      if(line MATCHES "^ORVANE_LIMIT\\(")
        if(NOT line MATCHES "^ORVANE_LIMIT\\([A-Za-z0-9]+, \"([A-Za-z.]+)\", (${whole}), (${whole})\\)$")
          message(FATAL_ERROR "${table}: a row of another shape: ${line}")
        endif()
        string(APPEND members "  '${CMAKE_MATCH_1}': { min: ${CMAKE_MATCH_2}, max: ${CMAKE_MATCH_3} },\n")
        math(EXPR rows "${rows} + 1")
        continue()
      endif()
      # ORVANE_SETTING(id, "path", min, max, Outside, form_min, form_max, off),
      # and ORVANE_DECIMAL of the same shape with decimal numbers.
      if(line MATCHES "^ORVANE_SETTING\\(")
        set(num "${whole}")
      elseif(line MATCHES "^ORVANE_DECIMAL\\(")
        set(num "${decimal}")
      else()
        message(FATAL_ERROR "${table}: a line that is no row: ${line}")
      endif()
      if(NOT line MATCHES
         "^ORVANE_[A-Z]+\\([A-Za-z0-9]+, \"([A-Za-z.]+)\", ${num}, ${num}, (Clamp|Default), (${num}), (${num}), (true|false)\\)$")
        message(FATAL_ERROR "${table}: a row of another shape: ${line}")
      endif()
      string(APPEND members "  '${CMAKE_MATCH_1}': { min: ${CMAKE_MATCH_3}, max: ${CMAKE_MATCH_4}, off: ${CMAKE_MATCH_5} },\n")
      math(EXPR rows "${rows} + 1")
    endforeach()
    if(rows EQUAL 0)
      message(FATAL_ERROR "${table}: no rows")
    endif()
  endforeach()
  string(REGEX REPLACE ",\n$" "\n" members "${members}")
  set(${out}
      "/* The bounds of the settings' numbers, made at build time from the\n   agent's own tables: what a settings change may set (min..max), and\n   whether 0 (switched off) is taken too; and, without off, the limits of\n   a text's length, a list's and an order's number. */\nvar bounds = {\n${members}};\n"
      PARENT_SCOPE)
endfunction()
