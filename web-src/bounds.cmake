# The settings' bounds as the page script's first part: every row of the
# program's own table (internal/config/bounds.def, one ORVANE_SETTING(...)
# per line) as what a settings change may set, so that the form checks and
# marks a value by the very bounds the agent refuses it by.
#   orvane_bounds_js(<table file> <output variable>)
function(orvane_bounds_js table out)
  file(STRINGS ${table} rows REGEX "^ORVANE_SETTING\\(")
  set(members "")
  foreach(row IN LISTS rows)
    # ORVANE_SETTING(id, "path", min, max, Outside, form_min, form_max, off)
    if(NOT row MATCHES
       "^ORVANE_SETTING\\([A-Za-z0-9]+, \"([A-Za-z.]+)\", -?[0-9]+, -?[0-9]+, [A-Za-z]+, (-?[0-9]+), (-?[0-9]+), (true|false)\\)$")
      message(FATAL_ERROR "${table}: a row of another shape: ${row}")
    endif()
    string(APPEND members "  '${CMAKE_MATCH_1}': { min: ${CMAKE_MATCH_2}, max: ${CMAKE_MATCH_3}, off: ${CMAKE_MATCH_4} },\n")
  endforeach()
  if(members STREQUAL "")
    message(FATAL_ERROR "${table}: no rows")
  endif()
  string(REGEX REPLACE ",\n$" "\n" members "${members}")
  set(${out}
      "/* The bounds of the settings' whole numbers, made at build time from the\n   agent's own table: what a settings change may set (min..max), and\n   whether 0 (switched off) is taken too. */\nvar bounds = {\n${members}};\n"
      PARENT_SCOPE)
endfunction()
