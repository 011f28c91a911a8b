# three.js comes from npm (scripts/setup) and is copied into web/lib at build
# time, before the web app is embedded; neither file is committed.
set(three_dir ${PROJECT_SOURCE_DIR}/node_modules/three)
set(three_out ${PROJECT_SOURCE_DIR}/web/lib/three.module.min.js ${PROJECT_SOURCE_DIR}/web/lib/three-LICENSE.txt)
if(EXISTS ${three_dir}/build/three.module.min.js)
  add_custom_command(
    OUTPUT ${three_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_SOURCE_DIR}/web/lib
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${three_dir}/build/three.module.min.js
            ${PROJECT_SOURCE_DIR}/web/lib/three.module.min.js
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${three_dir}/LICENSE ${PROJECT_SOURCE_DIR}/web/lib/three-LICENSE.txt
    DEPENDS ${three_dir}/build/three.module.min.js ${three_dir}/LICENSE
    COMMENT "Copying three.js into the web app"
    VERBATIM)
  add_custom_target(orvane_three DEPENDS ${three_out})
  if(TARGET orvane_webfile_tree)
    add_dependencies(orvane_webfile_tree orvane_three)
  endif()
else()
  message(WARNING "three.js is not installed (run scripts/setup): the 3D view will not load")
endif()
