# Read by CPack when it makes the Debian package: the package's dependencies, worked out by dpkg-shlibdeps from
# the libraries of the program and of the desktop module it carries inside itself (which CPack's own look at
# the installed files would miss: the module is not a file of the package).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_METERLY_DEPENDS_WORK}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  set(arguments "")
  foreach(binary IN LISTS CPACK_METERLY_BINARIES)
    list(APPEND arguments "-e${binary}")
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${arguments} WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps could not work out the package's dependencies: ${err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${out}")
  string(STRIP "${depends}" depends)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
