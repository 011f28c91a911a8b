# The release program on Linux links statically against everything but the C
# library where the system ships static archives: fewer shared objects to map
# and relocate at start, and no pages of whole shared libraries resident for
# the few functions the agent uses. Sanitizer, fuzz and Debug trees, and the
# test programs, keep the shared libraries. The Windows build is static
# already.
#
# orvane_static_program(<target>)
function(orvane_static_program target)
  if(WIN32 OR ORVANE_SANITIZE OR ORVANE_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  option(ORVANE_STATIC "link the release program statically (but for the C library)" ON)
  if(NOT ORVANE_STATIC)
    return()
  endif()
  # Link name -> archive. libusb's archive needs libudev, which has none: that
  # one stays shared, named after the archives.
  set(swaps "")
  set(extra "")
  foreach(pair ssl:libssl.a crypto:libcrypto.a z:libz.a png16:libpng16.a usb-1.0:libusb-1.0.a)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 file)
    string(MAKE_C_IDENTIFIER "${name}" var)
    find_library(ORVANE_STATIC_${var} NAMES ${file})
    if(NOT ORVANE_STATIC_${var})
      continue()
    endif()
    if(name STREQUAL "usb-1.0")
      # Without the development link, the run-time name of the library.
      find_library(ORVANE_UDEV NAMES udev libudev.so.1)
      if(NOT ORVANE_UDEV)
        continue()
      endif()
      list(APPEND extra "+${ORVANE_UDEV}")
    endif()
    list(APPEND swaps "${name}=${ORVANE_STATIC_${var}}")
  endforeach()
  # zlib after libpng, for linkers that read archives in order.
  if(ORVANE_STATIC_z)
    list(APPEND extra "+${ORVANE_STATIC_z}")
  endif()
  list(APPEND extra +-pthread +-ldl)
  list(JOIN swaps " " swaps)
  list(JOIN extra " " extra)
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
               "\"${PROJECT_SOURCE_DIR}/cmake/static-link.sh\" ${swaps} ${extra} --")
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  # The program is position-independent, so every pointer in its tables is
  # relocated at start: packed relative relocations (GNU ld; lld only from
  # version 15) make that table some kilobytes instead of over half a
  # megabyte to read at each start.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=bfd;LINKER:-z,pack-relative-relocs" ORVANE_PACKED_RELOCS)
  if(ORVANE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE -fuse-ld=bfd LINKER:-z,pack-relative-relocs)
  endif()
endfunction()
