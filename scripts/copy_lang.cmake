# Places the language files beside the executables. The language files are
# refreshed from the source tree; Setting.lang only when there is none yet, so
# a language chosen in the running program survives a rebuild.
file(MAKE_DIRECTORY "${DEST}")
file(GLOB lang_files "${SRC}/*.lang")
foreach(f ${lang_files})
  get_filename_component(name "${f}" NAME)
  if(name STREQUAL "Setting.lang")
    if(NOT EXISTS "${DEST}/${name}")
      file(COPY "${f}" DESTINATION "${DEST}")
    endif()
  else()
    file(COPY "${f}" DESTINATION "${DEST}")
  endif()
endforeach()
