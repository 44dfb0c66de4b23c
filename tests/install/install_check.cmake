# Runs cmake --install of the build into a scratch folder the ways users and
# packagers do, and checks where each file lands.

function(install_into name expected)
  set(root ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: install failed:\n${out}")
  endif()
  file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT got)
  list(SORT expected)
  if(NOT got STREQUAL expected)
    string(REPLACE ";" "\n  " got "${got}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(FATAL_ERROR "${name}: installed\n  ${got}\nexpected\n  ${expected}")
  endif()
  foreach(file IN LISTS got)
    if(file MATCHES "\\.clap$")
      set(built ${PLUGIN})
    elseif(file MATCHES "orvane76\\.lv2/(.*)$")
      set(built ${LV2_BUNDLE}/${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${built} ${root}/${file} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: ${file} is not the built ${built}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(install ${CMAKE_COMMAND} --install ${BUILD_DIR})

# The LV2 bundle's files under the folder that holds bundles.
function(lv2_files out dir)
  set(files)
  foreach(f manifest.ttl orvane76.ttl presets.ttl orvane76_lv2.so)
    list(APPEND files ${dir}/orvane76.lv2/${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A package: the distribution's prefix under a staging folder.
lv2_files(lv2 usr/lib/lv2)
install_into(package "usr/lib/clap/orvane76.clap;${lv2};usr/bin/orvane76-render;usr/bin/clapinfo"
  DESTDIR=${WORK_DIR}/package ${install} --prefix /usr)

# A system-wide or self-contained install into a prefix.
lv2_files(lv2 lib/lv2)
install_into(prefix "lib/clap/orvane76.clap;${lv2};bin/orvane76-render;bin/clapinfo"
  ${install} --prefix ${WORK_DIR}/prefix)

# The prefix chosen when configuring, staged: with the per-user default the
# plug-ins go to ~/.clap and ~/.lv2 and the tools to ~/.local/bin.
if(CONFIGURED_PREFIX STREQUAL USER_PREFIX)
  set(clapDir ${USER_CLAP_DIR})
  set(lv2Dir ${USER_LV2_DIR})
else()
  set(clapDir ${CONFIGURED_PREFIX}/lib/clap)
  set(lv2Dir ${CONFIGURED_PREFIX}/lib/lv2)
endif()
string(REGEX REPLACE "^/" "" clapDir "${clapDir}")
string(REGEX REPLACE "^/" "" lv2Dir "${lv2Dir}")
lv2_files(lv2 ${lv2Dir})
string(REGEX REPLACE "^/" "" bin "${CONFIGURED_PREFIX}/bin")
install_into(configured "${clapDir}/orvane76.clap;${lv2};${bin}/orvane76-render;${bin}/clapinfo"
  DESTDIR=${WORK_DIR}/configured ${install})

file(REMOVE_RECURSE ${WORK_DIR})
