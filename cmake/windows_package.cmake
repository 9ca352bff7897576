# The package of a Windows build: a ZIP of the programs (bin/), their man pages as plain
# text (man/, rendered at build time from man/*.1) and the documents (doc/). The top
# CMakeLists.txt includes this file after its install rules and CPack settings and before
# include(CPack); it does nothing but in a Windows build:
#   cmake --build build-win32 && (cd build-win32 && cpack)   # tamrill-1.0.0-windows-i686.zip
# What the Debian package holds besides (the roff pages and the documents under share/,
# the Python reader under lib/, the example shell scripts) stays out of the ZIP.
#
# Run as a script (cmake -DPAGE=man/x.1 -DOUT=x.txt -P windows_package.cmake) it renders
# one page: groff's text of it, with no overstriking left (col -bx), and each line ended
# with a carriage return and a line feed, as Windows text files are.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(
    COMMAND ${GROFF} -Tutf8 -man ${PAGE}
    COMMAND ${COL} -bx
    OUTPUT_VARIABLE text
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "rendering ${PAGE} failed (${status}): ${errors}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()
if(NOT WIN32)
  return()
endif()

find_program(TAMRILL_GROFF groff)
find_program(TAMRILL_COL col)
if(NOT TAMRILL_GROFF OR NOT TAMRILL_COL)
  message(FATAL_ERROR "The Windows package renders the man pages with groff and col "
    "(Debian: groff-base, bsdextrautils): install them or leave the package out")
endif()

set(TAMRILL_MAN_TEXTS)
foreach(command IN LISTS TAMRILL_COMMANDS)
  set(page ${PROJECT_SOURCE_DIR}/man/${command}.1)
  set(text ${PROJECT_BINARY_DIR}/man/${command}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DOUT=${text} -DGROFF=${TAMRILL_GROFF}
      -DCOL=${TAMRILL_COL} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${page} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Man page ${command}.1 as text"
    VERBATIM)
  list(APPEND TAMRILL_MAN_TEXTS ${text})
endforeach()
add_custom_target(man_pages_text ALL DEPENDS ${TAMRILL_MAN_TEXTS})

install(FILES ${TAMRILL_MAN_TEXTS} DESTINATION man)
install(FILES ${TAMRILL_DOCS} ${PROJECT_BINARY_DIR}/copyright DESTINATION doc)

# CPack installs every rule into its staging folder; this script, run there before the
# ZIP is made, takes out what belongs to the Debian layout alone.
file(WRITE ${PROJECT_BINARY_DIR}/windows_package_layout.cmake [[
foreach(folder share lib)
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${folder}")
endforeach()
]])
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/windows_package_layout.cmake)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
