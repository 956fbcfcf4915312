# Installs the build into a scratch prefix and checks what lands there:
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component Quorvil
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(program "${PREFIX}/bin/Quorvil")
set(entry "${PREFIX}/share/applications/quorvil.desktop")
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/quorvil.svg")
foreach(f IN ITEMS "${program}" "${entry}" "${icon}")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}\n${out}")
  endif()
endforeach()

# The entry starts the installed program by its full path and names the icon.
file(READ "${entry}" text)
string(FIND "${text}" "\nExec=${program}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the desktop entry does not run ${program}:\n${text}")
endif()
if(NOT text MATCHES "\nIcon=quorvil\n")
  message(FATAL_ERROR "the desktop entry names no icon quorvil:\n${text}")
endif()
find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND ${validate} "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()

file(REMOVE_RECURSE "${PREFIX}")
