# Install-time step of quillmar_install_socket_client() (QuillmarSocketClients.cmake) for one
# installed program, QUILLMAR_CLIENT (its path without DESTDIR).
set(_quillmar_program "$ENV{DESTDIR}${QUILLMAR_CLIENT}")
set(_quillmar_group "quillmar")
if(NOT "$ENV{QUILLMAR_APP_GROUP}" STREQUAL "")
  set(_quillmar_group "$ENV{QUILLMAR_APP_GROUP}")
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE _quillmar_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _quillmar_uid STREQUAL "0")
  message(STATUS "Not installing as root: ${_quillmar_program} is not set-group-ID ${_quillmar_group}, "
                 "so it cannot open the daemon's socket")
  return()
endif()

if(_quillmar_group MATCHES "^[0-9]+$")
  set(_quillmar_group_missing 0)
else()
  execute_process(COMMAND getent group "${_quillmar_group}" RESULT_VARIABLE _quillmar_group_missing OUTPUT_QUIET)
endif()
if(_quillmar_group_missing)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Staged install: ${_quillmar_program} stays 0755; the package's post-install step creates "
                   "the group ${_quillmar_group} and makes the program set-group-ID to it")
    return()
  endif()
  execute_process(COMMAND groupadd --system "${_quillmar_group}" RESULT_VARIABLE _quillmar_failed)
  if(_quillmar_failed)
    message(FATAL_ERROR "Could not create the system group ${_quillmar_group}")
  endif()
  message(STATUS "Created the system group ${_quillmar_group}")
endif()

# chown clears the set-group-ID bit, so the mode comes after it.
execute_process(COMMAND chown "root:${_quillmar_group}" "${_quillmar_program}" RESULT_VARIABLE _quillmar_failed)
if(NOT _quillmar_failed)
  execute_process(COMMAND chmod 2755 "${_quillmar_program}" RESULT_VARIABLE _quillmar_failed)
endif()
if(_quillmar_failed)
  message(FATAL_ERROR "Could not make ${_quillmar_program} set-group-ID ${_quillmar_group}")
endif()
message(STATUS "Set-group-ID ${_quillmar_group}: ${_quillmar_program}")
