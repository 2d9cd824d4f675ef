# Installing the programs that talk to the daemon's socket: the apps "Quillmar" and
# "QuillmarRecovery" (when they land) and the demo's stand-in for the app.
#
# The socket is 0660 root:"quillmar" and no user is a member of that group: a client is
# installed set-group-ID "quillmar", so the kernel lets it (and root) open the socket and
# starts it in secure-execution mode, where the loader ignores LD_PRELOAD and its kin and the
# user cannot attach a debugger to it. The daemon checks all of that again for every request.
#
# quillmar_install_socket_client(<target> DESTINATION <dir> COMPONENT <component> [EXCLUDE_FROM_ALL])
#   Installs the program with its signature file beside it, then, at install time and as root:
#   - installing onto this machine (no DESTDIR): creates the system group "quillmar" when it is
#     missing, and gives the program to root:quillmar with mode 2755;
#   - a staged install (DESTDIR: a package's payload, or a private host root): gives the
#     program the group named by the environment variable QUILLMAR_APP_GROUP (a name or a
#     number; a private host root's daemon uses its own group), else "quillmar" when that group
#     exists; otherwise the program stays 0755 and the package's post-install step must do it.
#   The set-group-ID bit is never set for any other group, and never without root.

set(QUILLMAR_SOCKET_CLIENT_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuillmarSocketClientInstall.cmake)

function(quillmar_install_socket_client target)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT" "" ${ARGN})
  if(NOT ARG_DESTINATION OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "quillmar_install_socket_client(${target}): DESTINATION and COMPONENT are required")
  endif()
  set(exclude)
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${ARG_DESTINATION} COMPONENT ${ARG_COMPONENT} ${exclude})
  install(FILES $<TARGET_FILE:${target}>.qmsig DESTINATION ${ARG_DESTINATION} COMPONENT ${ARG_COMPONENT} ${exclude})
  install(CODE "set(QUILLMAR_CLIENT \"${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>\")
include(\"${QUILLMAR_SOCKET_CLIENT_INSTALL_SCRIPT}\")"
          COMPONENT ${ARG_COMPONENT} ${exclude})
endfunction()
