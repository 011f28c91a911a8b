# Windows: the system libraries that are not among Windows' known DLLs are
# loaded on first use, not by the loader at start. The loader looks for an
# imported library in the program's own folder first, so a setup file run
# from a downloads folder would load a library planted beside it (and again
# in its elevated copy); a library loaded later goes through LoadLibrary,
# which the entry has restricted to the system folder before anything else
# runs. Each of them gets a delay-import library of the same name, made here
# from mingw-w64's import library (its functions; data cannot be delayed),
# in a folder searched before mingw's own: every -l of these names, ours or a
# dependency's, links the delayed form. The Windows stage checks the built
# program's import table against the known DLLs.
set(ORVANE_DELAYED_DLLS crypt32 wintrust iphlpapi mswsock hid bcrypt)

function(orvane_delay_imports)
  set(out ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${out})
  get_filename_component(bin ${CMAKE_CXX_COMPILER} DIRECTORY)
  set(prefix ${bin}/x86_64-w64-mingw32-)
  foreach(dll ${ORVANE_DELAYED_DLLS})
    set(lib /usr/x86_64-w64-mingw32/lib/lib${dll}.a)
    if(NOT EXISTS ${lib})
      message(FATAL_ERROR "no import library ${lib} to delay")
    endif()
    set(delayed ${out}/lib${dll}.a)
    if(EXISTS ${delayed} AND NOT ${lib} IS_NEWER_THAN ${delayed} AND NOT ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN
                                                                      ${delayed})
      continue()
    endif()
    execute_process(COMMAND ${prefix}nm -g --defined-only ${lib} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z0-9_@?$]+" functions "${symbols}")
    set(def "LIBRARY ${dll}.dll\nEXPORTS\n")
    foreach(f ${functions})
      string(REGEX REPLACE "^[0-9a-f]+ T " "" f "${f}")
      string(APPEND def "${f}\n")
    endforeach()
    file(WRITE ${out}/${dll}.def "${def}")
    execute_process(COMMAND ${prefix}dlltool --input-def ${out}/${dll}.def --dllname ${dll}.dll --output-delaylib
                            ${delayed} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  link_directories(BEFORE ${out})
endfunction()
