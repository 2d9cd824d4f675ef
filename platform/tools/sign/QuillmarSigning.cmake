# Signing of the build's own executables.
#
# Without QUILLMAR_SIGNING_KEY the build makes a development key pair in <build>/trust (never
# in the source tree) on first use and keeps it afterwards, so existing signatures stay
# valid. With QUILLMAR_SIGNING_KEY (a PEM Ed25519 private key kept outside the repository)
# that key signs instead and only its public half is written to <build>/trust.
#
# The public key is installed at QUILLMAR_PUBLISHER_PUBLIC_KEY (component "trust"); for a
# private host root: DESTDIR=<root> cmake --install <build> --component trust

set(QUILLMAR_SIGNING_KEY "" CACHE FILEPATH
    "Publisher private key that signs the build's executables; empty: a development key generated in the build folder")

set(_quillmar_trust_dir ${PROJECT_BINARY_DIR}/trust)
set(QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE ${_quillmar_trust_dir}/publisher.pub CACHE INTERNAL
    "Public key file of the key that signs this build")

if(QUILLMAR_SIGNING_KEY)
  set(QUILLMAR_SIGNING_PRIVATE_KEY_FILE ${QUILLMAR_SIGNING_KEY} CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE}
    COMMAND quillmar-sign public-key --private-key ${QUILLMAR_SIGNING_PRIVATE_KEY_FILE}
            --public-key ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE}
    DEPENDS quillmar-sign ${QUILLMAR_SIGNING_PRIVATE_KEY_FILE}
    COMMENT "Deriving the publisher public key"
    VERBATIM)
else()
  set(QUILLMAR_SIGNING_PRIVATE_KEY_FILE ${_quillmar_trust_dir}/publisher-dev.key CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${QUILLMAR_SIGNING_PRIVATE_KEY_FILE} ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE}
    COMMAND quillmar-sign generate-key --keep-existing --private-key ${QUILLMAR_SIGNING_PRIVATE_KEY_FILE}
            --public-key ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE}
    DEPENDS quillmar-sign
    COMMENT "Preparing the development signing key"
    VERBATIM)
endif()
add_custom_target(quillmar_signing_key ALL DEPENDS ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE})

get_filename_component(_quillmar_key_dir "${QUILLMAR_PUBLISHER_PUBLIC_KEY}" DIRECTORY)
get_filename_component(_quillmar_key_name "${QUILLMAR_PUBLISHER_PUBLIC_KEY}" NAME)
install(FILES ${QUILLMAR_PUBLISHER_PUBLIC_KEY_FILE} DESTINATION ${_quillmar_key_dir} RENAME ${_quillmar_key_name}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT trust)

# quillmar_sign_executable(<target> BUNDLE_ID <id> [TEAM_ID <team>] [NO_HARDENED_RUNTIME])
# Writes <file>.qmsig beside the target's file each time it is linked. TEAM_ID defaults to
# the product's team "T7KXW3PJ58".
function(quillmar_sign_executable target)
  cmake_parse_arguments(ARG "NO_HARDENED_RUNTIME" "BUNDLE_ID;TEAM_ID" "" ${ARGN})
  if(NOT ARG_BUNDLE_ID)
    message(FATAL_ERROR "quillmar_sign_executable(${target}): BUNDLE_ID is required")
  endif()
  if(NOT ARG_TEAM_ID)
    set(ARG_TEAM_ID T7KXW3PJ58)
  endif()
  set(runtime_flag)
  if(ARG_NO_HARDENED_RUNTIME)
    set(runtime_flag --no-hardened-runtime)
  endif()
  add_dependencies(${target} quillmar_signing_key quillmar-sign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:quillmar-sign> sign --private-key ${QUILLMAR_SIGNING_PRIVATE_KEY_FILE}
            --bundle-id ${ARG_BUNDLE_ID} --team-id ${ARG_TEAM_ID} ${runtime_flag} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
